/*
 * Reads, checks and writes the server's line-based configuration format, made of "[section]"
 * headers, "key = value" lines and ";" or "#" comments. ParseLines walks the text and passes each
 * key line to a callback, which returns "" to go on or a problem that stops parsing with a
 * line-numbered message. LoadState fills a SetupState through ApplyEntry, which requires numbered
 * sections in ascending order. SaveState writes the same layout back, so a saved file reloads into
 * the same order. ReadDriverDescription reuses the parser for driver description files, keeping
 * only their processor type names.
 */
#include "SetupState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "SafeWrite.h"

namespace ccs {

namespace {

constexpr const char* kStateHeader = "; Code Composer Studio system configuration, kept by the Korvella setup server.";

std::string Trim(const std::string& s) {
    // Tab and carriage return are trimmed as well as spaces, so files with CRLF line ends parse
    // the same way. A line of blanks gives "".
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Lines of "[section]", "key = value" and ";" comments. `entry` gets the section,
// key and value of every key line and returns a problem, or "" to go on.
using Entry = std::function<std::string(const std::string& section, const std::string& key, const std::string& value)>;

bool ParseLines(std::istream& in, const Entry& entry, std::string* error) {
    std::string line, section;
    // number counts every line, comments and blank lines included, so the messages point at the
    // real line in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Trim(line);
        std::string problem;
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        // "[ board 3 ]" becomes the section "board 3". Key lines after it are passed with that
        // section until the next header.
        if (text.front() == '[') {
            if (text.back() != ']') problem = "section without ']'";
            else section = Trim(text.substr(1, text.size() - 2));
        } else if (const size_t eq = text.find('='); eq == std::string::npos) {
            problem = "not a section, key or comment";
        } else {
            // Only the first '=' splits a line, so "config = a=b" gives key "config" and value
            // "a=b". An empty key such as "= x" still reaches entry.
            problem = entry(section, Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)));
        }
        if (!problem.empty()) {
            *error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    // getline stops at end of file by setting eof and fail; only bad means the stream itself
    // failed.
    if (in.bad()) {
        *error = "cannot be read";
        return false;
    }
    return true;
}

bool ParseNumber(const std::string& text, int32_t* value) {
    // Needed because strtoll on "" parses nothing yet leaves end on the '\0', which would pass the
    // check below as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts prefixes: "0x10" reads as 16 and "010" as 8. Trailing text such as "12a"
    // fails the *end check.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// "board 3" -> ("board", 3)
bool SplitSection(const std::string& section, std::string* kind, size_t* index) {
    // Splits at the first space. "board 3" gives ("board", 3), and "board" alone fails. strtoll
    // skips leading blanks, so "board  3" is also index 3.
    const size_t space = section.find(' ');
    if (space == std::string::npos) return false;
    *kind = section.substr(0, space);
    int32_t n = 0;
    if (!ParseNumber(section.substr(space + 1), &n) || n < 0) return false;
    *index = static_cast<size_t>(n);
    return true;
}

std::string ApplyEntry(SetupState& state, const std::string& section, const std::string& key, const std::string& value) {
    std::string kind;
    size_t index = 0;
    if (!SplitSection(section, &kind, &index)) return "unknown section [" + section + "]";
    if (kind == "driver") {
        // Sections must arrive in order. An index equal to the count starts a new record, and an
        // index one below continues the last one. With 3 drivers, [driver 3] appends, [driver 2]
        // reopens the last, and [driver 5] or [driver 0] fails as out of order.
        if (index == state.drivers.size()) state.drivers.push_back(std::make_shared<DriverRecord>());
        if (index + 1 != state.drivers.size()) return "[driver " + std::to_string(index) + "] out of order";
        DriverRecord& d = *state.drivers.back();
        if (key == "name") d.name = value;
        else if (key == "file") d.file = value;
        else if (key == "type") d.types.push_back(value);
        else return "unknown key '" + key + "' for a driver";
        return std::string();
    }
    if (kind == "board") {
        if (index == state.boards.size()) state.boards.push_back(std::make_shared<BoardRecord>());
        if (index + 1 != state.boards.size()) return "[board " + std::to_string(index) + "] out of order";
        BoardRecord& b = *state.boards.back();
        if (key == "name") b.name = value;
        else if (key == "driver") b.driverName = value;
        else if (key == "driver_file") b.driverFile = value;
        else if (key == "number") {
            if (!ParseNumber(value, &b.number)) return "number '" + value + "' is not a number";
        } else if (key == "config") b.configFile = value;
        else if (key == "config_enabled") b.configEnabled = value == "1";
        else if (key == "cpu") {
            // Each "cpu" line starts a new processor. The following "cpu_type" sets that
            // processor's type, which is the order SaveState writes.
            b.processors.push_back(std::make_shared<ProcessorRecord>());
            b.processors.back()->name = value;
        } else if (key == "cpu_type") {
            if (b.processors.empty()) return "cpu_type before any cpu";
            b.processors.back()->type = value;
        } else return "unknown key '" + key + "' for a board";
        return std::string();
    }
    return "unknown section [" + section + "]";
}

}  // namespace

std::string StateFilePath() {
    // A non-empty environment override wins. Otherwise the file goes under XDG_CONFIG_HOME, then
    // $HOME/.config, then the current directory.
    if (const char* path = std::getenv("RUX_CCS_SETUP"); path && *path) return path;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.config";
    else base = ".";
    return base + "/korvella/ccs-setup.txt";
}

// Rejects control bytes and DEL, so no value can break the one-line-per-key format. It also
// rejects text with leading or trailing spaces, which Trim would strip on reload. Empty text
// passes.
bool StorableText(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return Trim(text) == text;
}

bool LoadState(const std::string& path, SetupState* state, std::string* error) {
    std::error_code ec;
    // A file that does not exist is not an error: it means a configuration with no drivers or
    // boards.
    if (!std::filesystem::exists(path, ec)) {
        *state = SetupState{};
        return true;
    }
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    // The file is parsed into a local, so the caller's state changes only when the whole file
    // parses.
    SetupState read;
    if (!ParseLines(in, [&](auto& s, auto& k, auto& v) { return ApplyEntry(read, s, k, v); }, error)) {
        *error = path + ": " + *error;
        return false;
    }
    *state = std::move(read);
    return true;
}

bool SaveState(const std::string& path, const SetupState& state, std::string* error) {
    std::ostringstream out;
    // Lines starting with ';' are comments to ParseLines, so the header is skipped on load.
    out << kStateHeader << "\n";
    // Sections are numbered from 0 in vector order, which is exactly what ApplyEntry's ordering
    // rule needs on reload.
    for (size_t i = 0; i < state.drivers.size(); ++i) {
        const DriverRecord& d = *state.drivers[i];
        out << "\n[driver " << i << "]\nname = " << d.name << "\nfile = " << d.file << "\n";
        for (const std::string& t : d.types) out << "type = " << t << "\n";
    }
    for (size_t i = 0; i < state.boards.size(); ++i) {
        const BoardRecord& b = *state.boards[i];
        out << "\n[board " << i << "]\nname = " << b.name << "\ndriver = " << b.driverName
            << "\ndriver_file = " << b.driverFile << "\nnumber = " << b.number << "\nconfig = " << b.configFile
            << "\nconfig_enabled = " << (b.configEnabled ? 1 : 0) << "\n";
        for (const auto& p : b.processors) out << "cpu = " << p->name << "\ncpu_type = " << p->type << "\n";
    }
    const std::string bytes = out.str();

    std::error_code ec;
    const std::filesystem::path target(path);
    // A failure to create the directories is not reported here; the write below then reports its
    // own failure.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    return rux::WriteFileSafely(path, bytes, error);
}

bool ReadDriverDescription(const std::string& path, std::vector<std::string>* types, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::vector<std::string> read;
    const bool ok = ParseLines(
        in,
        [&](const std::string& section, const std::string& key, const std::string& value) -> std::string {
            // Keys in [driver] are accepted and dropped. Key lines before any header have section
            // "", which is rejected as unknown.
            if (section == "driver") return std::string();  // name, vendor, notes: informative only
            if (section != "processor types") return "unknown section [" + section + "]";
            if (key != "type" || value.empty()) return "expected 'type = NAME'";
            read.push_back(value);
            return std::string();
        },
        error);
    if (!ok) {
        *error = path + ": " + *error;
        return false;
    }
    // A description that parses but names no processor types is refused, so a registered driver
    // always has at least one type.
    if (read.empty()) {
        *error = path + ": lists no processor types";
        return false;
    }
    *types = std::move(read);
    return true;
}

}  // namespace ccs
