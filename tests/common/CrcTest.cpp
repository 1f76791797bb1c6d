/*
 * Checks CCrc::Compute three ways: against a fixed check value, against zero for a null buffer or
 * a count of zero or less, and against the local byte-table checksum over pseudo-random data cut
 * to several lengths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Crc.h"

namespace {

// The byte-table checksum as the suite first computed it, to hold zlib to it.
uint32_t ReferenceCrc(const uint8_t* data, size_t n) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    // The register starts at all ones and is inverted once at the end, so a zero-length input
    // comes out as 0, the same answer the null and empty cases expect from CCrc.
    uint32_t r = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) r = table[(r ^ data[i]) & 0xFF] ^ (r >> 8);
    return r ^ 0xFFFFFFFFu;
}

TEST(Crc, PublishedCheckValue) {
    CCrc crc;
    EXPECT_EQ(crc.Compute("123456789", 9), 0xCBF43926u);
    // The same object is asked twice and must answer the same, so no state carries over from one
    // call to the next.
    EXPECT_EQ(crc.Compute("123456789", 9), 0xCBF43926u);
}

TEST(Crc, NullBufferOrNoBytesGiveZero) {
    CCrc crc;
    EXPECT_EQ(crc.Compute(nullptr, 10), 0u);
    EXPECT_EQ(crc.Compute("abc", 0), 0u);
    EXPECT_EQ(crc.Compute("abc", -5), 0u);
}

TEST(Crc, MatchesByteTableOnVariedData) {
    std::vector<uint8_t> data(70001);
    uint32_t x = 12345;
    for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    CCrc crc;
    // The lengths run from one byte up to the whole buffer; each failure also prints the length.
    for (size_t n : {size_t{1}, size_t{31}, size_t{4096}, data.size()})
        EXPECT_EQ(crc.Compute(data.data(), static_cast<int>(n)), ReferenceCrc(data.data(), n)) << n;
}

}  // namespace
