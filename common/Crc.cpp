#include "Crc.h"

#include <zlib.h>

// zlib's crc32 is the same reflected 0xEDB88320 checksum with the same initial
// value and final complement, and far faster than a byte table.
uint32_t CCrc::Compute(const void* buffer, int count) const {
    if (buffer == nullptr || count <= 0) return 0;
    return static_cast<uint32_t>(
        crc32(0L, static_cast<const Bytef*>(buffer), static_cast<uInt>(count)));
}
