/*
 * Loads a bench INI file through IniReader, whose callback Handle turns each key into a field of
 * the last carrier in Bench::carriers. A carrier starts when the first key of a new section
 * arrives, and [bench] holds only "log". Once parsing succeeds, LoadBench checks the required keys
 * and resolves relative paths against the bench file's folder. ReadPowerControl and
 * WritePowerControl read and rewrite a control file of "power <index> on|off" lines, keeping one
 * line per index.
 */
#include "Bench.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "IniReader.h"
#include "SafeWrite.h"

namespace fs = std::filesystem;

namespace rux::sim {

bool ParseU32(const std::string& text, uint32_t* value) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    // Rejects a leading sign or space that strtoull would otherwise accept, so "-1" fails instead
    // of wrapping. A lone "0x" is taken as decimal "0", then fails on the 'x'.
    if (!std::isxdigit(static_cast<unsigned char>(*begin))) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(begin, &end, base);
    // errno catches overflow of unsigned long long, and the bound caps the value at 32 bits:
    // "4294967296" fails. A hex digit in decimal text, as in "1f", stops strtoull early and fails
    // the end check.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

namespace {

bool ParseBool(const std::string& text, bool* value) {
    std::string t = Lower(text);
    if (t == "1" || t == "yes" || t == "true" || t == "on") {
        *value = true;
        return true;
    }
    if (t == "0" || t == "no" || t == "false" || t == "off") {
        *value = false;
        return true;
    }
    return false;
}

// A leading '-' negates the magnitude, so "-0x10" gives -16. Both signs cap the magnitude at
// 0x7FFFFFFF, so "-2147483648" is refused.
bool ParseInt(const std::string& text, int* value) {
    if (!text.empty() && text[0] == '-') {
        uint32_t v = 0;
        if (!ParseU32(text.substr(1), &v) || v > 0x7FFFFFFF) return false;
        *value = -static_cast<int>(v);
        return true;
    }
    uint32_t v = 0;
    if (!ParseU32(text, &v) || v > 0x7FFFFFFF) return false;
    *value = static_cast<int>(v);
    return true;
}

struct ParseState {
    Bench* bench;
    IniReader* reader;       // counts lines, keeps the first problem
    std::set<std::string> seenSections;
    std::set<std::pair<std::string, std::string>> seenKeys;  // a repeated key would silently win
    std::string logValue;
};

// Handle returns 1 for an accepted key and otherwise whatever the reader's Fail returns.
int Fail(ParseState* st, const std::string& reason) { return st->reader->Fail(reason); }

int Handle(void* user, const char* section, const char* name, const char* value) {
    auto* st = static_cast<ParseState*>(user);
    std::string sec = section ? section : "";
    std::string key = Lower(name ? name : "");
    std::string val = value ? value : "";
    if (sec.empty()) return Fail(st, "key '" + key + "' outside a section");
    // The pair uses the section as written and the lowercased key, so "Program_US" and
    // "program_us" in one section count as a repeat.
    if (!st->seenKeys.emplace(sec, key).second) return Fail(st, "key '" + key + "' appears twice in [" + sec + "]");
    if (Lower(sec) == "bench") {
        if (key == "log") {
            st->logValue = val;
            return 1;
        }
        return Fail(st, "unknown key '" + key + "' in [bench]");
    }
    Bench& bench = *st->bench;
    // A carrier is made only when its section's first key arrives, so a section without keys
    // yields none. A section name coming back after another one is refused. boardNumber defaults
    // to the carrier's index, and a later "board" key overrides it.
    if (bench.carriers.empty() || bench.carriers.back().section != sec) {
        if (!st->seenSections.insert(sec).second)
            return Fail(st, "section [" + sec + "] appears twice");
        BenchCarrier c;
        c.section = sec;
        c.line = st->reader->Line();
        c.boardNumber = static_cast<uint32_t>(bench.carriers.size());
        bench.carriers.push_back(c);
    }
    BenchCarrier& c = bench.carriers.back();
    uint32_t u = 0;
    int i = 0;
    bool b = false;
    auto needU32 = [&](uint32_t* out) {
        if (!ParseU32(val, &u)) return Fail(st, "'" + key + "' needs a number, not '" + val + "'");
        *out = u;
        return 1;
    };
    // Scales the 32-bit value to nanoseconds in 64 bits: program_us=200 gives 200000 ns, and
    // sector_erase_ms=500 gives 500000000 ns.
    auto needMs = [&](uint64_t* out, uint64_t scale) {
        if (!ParseU32(val, &u)) return Fail(st, "'" + key + "' needs a number, not '" + val + "'");
        *out = static_cast<uint64_t>(u) * scale;
        return 1;
    };
    auto needBool = [&](bool* out) {
        if (!ParseBool(val, &b)) return Fail(st, "'" + key + "' needs yes or no, not '" + val + "'");
        *out = b;
        return 1;
    };
    auto needInt = [&](int* out) {
        if (!ParseInt(val, &i)) return Fail(st, "'" + key + "' needs a number, not '" + val + "'");
        *out = i;
        return 1;
    };
    if (key == "bus") {
        std::string v = Lower(val);
        if (v == "pci" || v == "0") c.bus = BenchBus::Pci;
        else if (v == "usb" || v == "1") c.bus = BenchBus::Usb;
        else return Fail(st, "'bus' is pci or usb, not '" + val + "'");
        return 1;
    }
    if (key == "name") {
        if (val.empty()) return Fail(st, "'name' is empty");
        c.name = val;
        return 1;
    }
    if (key == "type") return needU32(&c.type);
    if (key == "board") return needU32(&c.boardNumber);
    if (key == "version") return needU32(&c.version);
    if (key == "image") {
        if (val.empty()) return Fail(st, "'image' is empty");
        c.image = val;
        return 1;
    }
    // 2^17 bytes is one 128 KiB sector (kSectorSize), and 2^28 bytes is 256 MiB.
    if (key == "size_exponent") {
        if (!ParseInt(val, &i) || i < 17 || i > 28)
            return Fail(st, "'size_exponent' must lie between 17 and 28, not '" + val + "'");
        c.sizeExponent = i;
        return 1;
    }
    if (key == "program_us") return needMs(&c.timing.bufferProgramNs, 1000);
    if (key == "stated_program_us") return needMs(&c.timing.statedBufferProgramNs, 1000);
    if (key == "sector_erase_ms") return needMs(&c.timing.sectorEraseNs, 1000000);
    if (key == "chip_erase_ms") return needMs(&c.timing.chipEraseNs, 1000000);
    if (key == "transfer_us") return needU32(&c.transferUs);
    if (key == "fail_reads") return needInt(&c.faults.failReadTransfers);
    if (key == "fail_writes") return needInt(&c.faults.failWriteTransfers);
    if (key == "fail_reads_after") return needInt(&c.faults.failReadAfter);
    if (key == "fail_writes_after") return needInt(&c.faults.failWriteAfter);
    if (key == "power_off_after") return needInt(&c.faults.powerOffAfter);
    if (key == "hang_read") return needBool(&c.faults.hangNextRead);
    if (key == "hang_write") return needBool(&c.faults.hangNextWrite);
    if (key == "stuck_busy") return needBool(&c.faults.stuckBusy);
    if (key == "time_limit") return needBool(&c.faults.exceedTimeLimit);
    if (key == "power") return needBool(&c.powerOn);
    // Any other key is kept with its line instead of refused.
    if (!c.extra.emplace(key, std::make_pair(val, st->reader->Line())).second)
        return Fail(st, "key '" + key + "' appears twice");
    return 1;
}

// Names only the file's last component, giving "bench.ini:12: " for a full path.
std::string Where(const fs::path& file, int line) {
    return file.filename().string() + ":" + std::to_string(line) + ": ";
}

}  // namespace

Bench LoadBench(const fs::path& file) {
    Bench bench;
    std::error_code ec;
    bench.file = fs::absolute(file, ec);
    if (ec) bench.file = file;
    bench.folder = bench.file.parent_path();
    IniReader reader(bench.file);
    ParseState st{&bench, &reader, {}, {}, {}};
    if (!reader.Parse(Handle, &st)) {
        if (reader.ErrorLine() == 0) throw BenchError(bench.file.string() + ": " + reader.Error());
        throw BenchError(Where(bench.file, reader.ErrorLine()) + reader.Error());
    }

    bench.log = st.logValue.empty() ? fs::path("bench.log") : fs::path(st.logValue);
    if (bench.log.is_relative()) bench.log = bench.folder / bench.log;
    for (BenchCarrier& c : bench.carriers) {
        if (c.name.empty()) throw BenchError(Where(bench.file, c.line) + "[" + c.section + "] has no 'name'");
        // Only PCI carriers need an image, so a USB carrier may leave it out.
        if (c.image.empty() && c.bus == BenchBus::Pci)
            throw BenchError(Where(bench.file, c.line) + "[" + c.section + "] has no 'image'");
        if (!c.image.empty() && c.image.is_relative()) c.image = bench.folder / c.image;
    }
    return bench;
}

fs::path ControlFile(const fs::path& bench) { return fs::path(bench.string() + ".ctl"); }
fs::path UsbControlFile(const fs::path& bench) { return fs::path(bench.string() + ".usb.ctl"); }

// A missing file yields an empty map. Lines with another verb, a negative or non-numeric index, or
// an unknown state are skipped. A later line for the same index overwrites an earlier one.
std::map<int, bool> ReadPowerControl(const fs::path& control) {
    std::map<int, bool> power;
    std::ifstream in(control);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb, index, state;
        if (!(words >> verb >> index >> state) || Lower(verb) != "power") continue;
        int i = 0;
        bool on = false;
        if (!ParseInt(index, &i) || i < 0 || !ParseBool(state, &on)) continue;
        power[i] = on;
    }
    return power;
}

// Merges the one change into what the file holds now. The std::map writes one line per index in
// ascending order, dropping any earlier repeats and skipped lines.
void WritePowerControl(const fs::path& control, int index, bool on) {
    std::map<int, bool> power = ReadPowerControl(control);
    power[index] = on;
    // The driver polls the file: a rename makes it see either the old or the new whole text.
    std::ostringstream text;
    for (const auto& [i, state] : power) text << "power " << i << ' ' << (state ? "on" : "off") << '\n';
    std::string error;
    if (!rux::WriteFileSafely(control.string(), text.str(), &error)) throw std::runtime_error(error);
}

}  // namespace rux::sim
