// CRC-32 of IEEE 802.3, the checksum stored with every flash block.
#pragma once

#include <cstdint>

class CCrc {
public:
    CCrc() = default;
    virtual ~CCrc() = default;

    // Checksum of count bytes; a null buffer or a count <= 0 gives 0.
    uint32_t Compute(const void* buffer, int count) const;
};
