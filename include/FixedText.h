// Fixed-size text fields of records that cross a library border or live in the
// flash: always filled by a bounded copy that ends with a NUL (the rest zeroed),
// and read without trusting that a NUL is there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace rux {

inline void CopyFixedText(char* dst, size_t size, const char* src) {
    if (size == 0) return;
    const size_t len = src != nullptr ? strnlen(src, size - 1) : 0;
    if (len > 0) std::memmove(dst, src, len);
    std::memset(dst + len, 0, size - len);
}

template <size_t N>
void CopyFixedText(char (&dst)[N], const char* src) {
    CopyFixedText(dst, N, src);
}

// From one fixed field to another: never reads past the source field, which a
// damaged flash may have left without its terminator.
template <size_t N, size_t M>
void CopyFixedField(char (&dst)[N], const char (&src)[M]) {
    const size_t len = strnlen(src, std::min(M, N - 1));
    std::memmove(dst, src, len);
    std::memset(dst + len, 0, N - len);
}

inline std::string FixedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

template <size_t N>
bool SameFixedText(const char (&a)[N], const char (&b)[N]) {
    return strncmp(a, b, N) == 0;
}

}  // namespace rux
