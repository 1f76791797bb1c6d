// The bench file: the simulated carriers a developer's machine pretends to have.
// Plain INI text; every section except [bench] is one carrier, in file order.
// Relative paths resolve against the bench file's own folder, so a bench can be
// copied to any folder together with its images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "NorFlash.h"

namespace rux::sim {

enum class BenchBus { Pci = 0, Usb = 1 };

struct BenchCarrier {
    std::string section;       // section name, e.g. "carrier0"
    int line = 0;              // line of the section header
    BenchBus bus = BenchBus::Pci;
    std::string name;          // board name shown to users, e.g. "Korvella RUX402"
    uint32_t type = 0;         // carrier type number
    uint32_t boardNumber = 0;
    uint32_t version = 0;      // version word: bits 0-7 revision, 8-15 version, 16-18 partition
    std::filesystem::path image;  // absolute after loading
    int sizeExponent = 24;
    NorTiming timing;
    // Time every port transfer takes on its way (a USB round trip is about 125 us).
    uint32_t transferUs = 0;
    NorFaults faults;
    bool powerOn = true;
    // Keys this parser does not know (another bus's emulation may use them), with lines.
    std::map<std::string, std::pair<std::string, int>> extra;
};

struct Bench {
    std::filesystem::path file;    // absolute
    std::filesystem::path folder;  // the bench file's folder
    std::filesystem::path log;     // "log" of [bench], default bench.log beside the file
    std::vector<BenchCarrier> carriers;
};

// "file:line: reason" for the first thing wrong in a bench file.
class BenchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws BenchError naming the file and line.
Bench LoadBench(const std::filesystem::path& file);

// The control file beside a bench ("<bench>.ctl"): lines "power <index> on|off",
// later lines win. Absent or unreadable: no overrides.
std::filesystem::path ControlFile(const std::filesystem::path& bench);
// The USB carriers' plugs, in the same form ("power <usb index> on|off", the index
// counting USB carriers only) in a file of their own: "<bench>.usb.ctl".
std::filesystem::path UsbControlFile(const std::filesystem::path& bench);
std::map<int, bool> ReadPowerControl(const std::filesystem::path& control);
// Records carrier `index`'s power in the control file (rewritten whole, atomically).
void WritePowerControl(const std::filesystem::path& control, int index, bool on);

// Parses decimal or 0x hex into 32 bits; false for anything else.
bool ParseU32(const std::string& text, uint32_t* value);

}  // namespace rux::sim
