// What `image list` shows of an image: its table header and blocks, as a table for
// people or as JSON for scripts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "FlashTable.h"

namespace ruxflash {

struct ImageListing {
    std::string image;
    uint64_t imageBytes = 0;
    bool hasTable = false;
    FlashTableHeader header{};
    int sectorCount = 0;  // the device's geometry, whatever the header says
    std::vector<FlashBlockEntry> blocks;
    std::vector<bool> damaged;  // per block: its data in the flash fails its checksum
};

const char* TypeName(int32_t type);      // "bitstream" / "data"
const char* ModeName(int32_t mode);      // "basic" / "optimized" / "user"
std::string DateText(const FlashDate& date);  // YYYY-MM-DD HH:MM:SS
std::string JsonString(const std::string& text);  // quoted and escaped

void PrintListing(std::ostream& out, const ImageListing& listing);
void PrintListingJson(std::ostream& out, const ImageListing& listing);

}  // namespace ruxflash
