// Fixed-size text fields of the flash records: filled by bounded copies and
// always NUL-terminated, whatever the source holds.
#pragma once

#include <cstddef>
#include <cstring>

namespace rux::flash {

template <size_t N>
void CopyField(char (&dst)[N], const char* src) {
    static_assert(N > 0);
    const size_t len = src != nullptr ? strnlen(src, N - 1) : 0;
    if (len > 0) std::memmove(dst, src, len);
    std::memset(dst + len, 0, N - len);
}

template <size_t N>
bool SameField(const char (&a)[N], const char (&b)[N]) {
    return strncmp(a, b, N) == 0;
}

}  // namespace rux::flash
