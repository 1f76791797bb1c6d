// A description file: what the module flash on each selected carrier must hold.
// TOML (or JSON, by its ".json" name); every mistake is found before a carrier is
// touched and named with the file, the line and the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruxflash {

// "FILE:LINE: reason", one line.
struct DescriptionError : std::runtime_error {
    DescriptionError(const std::string& file, int line, const std::string& reason);
    std::string file;
    int line;
    std::string reason;
};

// Which carriers a section is for: every field given must match.
struct CarrierSelector {
    std::optional<int> index;       // as 'ruxflash carrier list' numbers them
    std::optional<int> bus;         // 0 PCI, 1 USB
    std::optional<int> type;        // carrier type (USB: its type code + 100)
    std::optional<int> board;       // board number set on the carrier (PCI)
    std::optional<std::string> name;    // the carrier's name, whole (letter case aside)
    std::optional<std::string> module;  // a module name within the carrier's name
    int line = 0;
};

struct DescribedBlock {
    int position = 0;
    std::string file;      // as written in the description
    std::string path;      // absolute, as the flash's table will record it
    int type = 0;          // 0 bitstream, 1 data
    int verMajor = 1;
    int verMinor = 0;
    std::string comment;
    uint32_t storedBytes = 0;  // the file's stored form: what the flash holds
    uint32_t crc = 0;
    int line = 0;
};

struct DescribedCarrier {
    CarrierSelector selector;
    std::optional<std::string> module;  // module type to record, by name or number
    int moduleLine = 0;
    std::vector<DescribedBlock> blocks;
    int line = 0;
};

struct Description {
    std::string file;  // as given on the command line
    std::vector<DescribedCarrier> carriers;
};

// Reads and checks the whole file, and every file it names (their stored form
// and checksum). Throws DescriptionError.
Description LoadDescription(const std::string& file);

// The same from text, for a description whose files lie in `folder`.
Description ParseDescription(const std::string& text, const std::string& file, bool json,
                             const std::string& folder);

}  // namespace ruxflash
