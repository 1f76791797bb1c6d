// ruxreg: reads and changes the suite's registry from the shell, with the
// command forms users know from Windows.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "InstallLayout.h"
#include "Registry.h"
#include "SafeWrite.h"

namespace {

// The help text printed by --help, -h, /? or help; main prints it before any option is parsed, so
// it shows even when the other arguments are wrong.
const char* const kUsage =
    "Usage:\n"
    "  ruxreg query KEY [/v NAME | /ve] [/s]\n"
    "  ruxreg add KEY [/v NAME | /ve] [/t REG_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f | /missing]\n"
    "  ruxreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  ruxreg export KEY FILE [/y]\n"
    "  ruxreg import FILE\n"
    "\n"
    "Reads and changes the suite's registry file from the shell. The commands have\n"
    "the forms of the Windows registry tool; a .reg file exported on Windows\n"
    "imports as it is.\n"
    "\n"
    "KEY may start with HKLM\\ or HKEY_LOCAL_MACHINE\\; without a root it lies under\n"
    "HKEY_LOCAL_MACHINE. The registry file is RUX_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/korvella/registry.reg. Key names hold up to 255 characters,\n"
    "keys nest up to 512 levels, value names hold up to 16383 characters, and no\n"
    "name holds a control character; data may hold anything.\n"
    "\n"
    "  /v NAME   the value NAME\n"
    "  /ve       the key's default value\n"
    "  /t TYPE   kind of the new value (REG_SZ when not given)\n"
    "  /d DATA   REG_SZ text, REG_DWORD number (decimal or 0x hex),\n"
    "            REG_BINARY hex digits (\"0a0b\")\n"
    "  /f        overwrite an existing value, delete without asking\n"
    "  /missing  (also --add-if-missing) add the value only when it is absent;\n"
    "            an existing value is left as it is\n"
    "  /va       delete every value of the key, keep the key and its sub-keys\n"
    "  /s        query the sub-keys too\n"
    "  /y        overwrite an existing export file\n"
    "\n"
    "  --version  print the version\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

// The three exit statuses the usage text promises: 0 when done, 1 when a registry or file
// operation fails, 2 for wrong usage (UsageError always returns this one).
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// Every flag and argument after the command, filled by ParseOptions and read by the command
// functions; each command checks for itself which combinations it accepts.
struct Options {
    std::vector<std::string> positional;
    // hasName tells /ve (hasName true, name empty, meaning the default value) apart from no /v at
    // all (hasName false), since both leave name empty.
    bool hasName = false;
    std::string name;
    bool hasType = false;
    // Stays "REG_SZ" unless /t is given; hasType only records that /t appeared, which Add uses to
    // reject /t without a value name.
    std::string type = "REG_SZ";
    bool hasData = false;
    std::string data;
    bool force = false;
    bool onlyIfMissing = false;
    bool allValues = false;
    bool recurse = false;
    bool overwriteFile = false;
};

// strcasecmp ignores ASCII case, so "/V", "Query" and "reg_dword" match their lowercase forms.
bool SameNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

int UsageError(const std::string& why) {
    std::cerr << "ruxreg: " << why << "\n" << "Try 'ruxreg --help'.\n";
    return kUsageError;
}

// Returns an empty string when the arguments parse, else the complaint.
std::string ParseOptions(int argc, char** argv, int first, Options& o) {
    // Options and positionals may come in any order; options are matched case-insensitively and a
    // later /v, /t or /d replaces an earlier one.
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        auto needsArgument = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return what;
            return nullptr;
        };
        if (SameNoCase(a, "/v")) {
            if (needsArgument("/v needs a value name")) return "/v needs a value name";
            o.hasName = true;
            // The index advances past the option's argument, so "/v /f" takes "/f" as the value
            // name rather than as the force flag.
            o.name = argv[++i];
        } else if (SameNoCase(a, "/ve")) {
            o.hasName = true;
            o.name.clear();
        } else if (SameNoCase(a, "/t")) {
            if (needsArgument("/t")) return "/t needs a type";
            o.hasType = true;
            o.type = argv[++i];
        } else if (SameNoCase(a, "/d")) {
            if (needsArgument("/d")) return "/d needs data";
            o.hasData = true;
            o.data = argv[++i];
        } else if (SameNoCase(a, "/f")) {
            o.force = true;
        } else if (SameNoCase(a, "/missing") || a == "--add-if-missing") {
            o.onlyIfMissing = true;
        } else if (SameNoCase(a, "/va")) {
            o.allValues = true;
        } else if (SameNoCase(a, "/s")) {
            o.recurse = true;
        } else if (SameNoCase(a, "/y")) {
            o.overwriteFile = true;
        } else if (a.size() > 1 && a[0] == '/' && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ?", 1) == std::string::npos &&
                   access(a.c_str(), F_OK) != 0) {
            // "/tmp" looks like an option too; a path that exists is a path.
            return "unknown option " + a;
        } else if (a.rfind("--", 0) == 0) {
            // Any other "--" argument is unknown; a lone "-" or any text without a leading slash
            // or double dash becomes a positional.
            return "unknown option " + a;
        } else {
            // Positionals keep their command-line order: Export reads KEY as the first and FILE as
            // the second.
            o.positional.push_back(a);
        }
    }
    return std::string();
}

// Maps the stored type code to the name shown by query; any code outside the seven listed prints
// as REG_UNKNOWN.
const char* TypeName(uint32_t type) {
    switch (type) {
    case rux::REG_NONE: return "REG_NONE";
    case rux::REG_SZ: return "REG_SZ";
    case rux::REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case rux::REG_BINARY: return "REG_BINARY";
    case rux::REG_DWORD: return "REG_DWORD";
    case rux::REG_MULTI_SZ: return "REG_MULTI_SZ";
    case rux::REG_QWORD: return "REG_QWORD";
    default: return "REG_UNKNOWN";
    }
}

// REG_SZ shows as text, and a 4-byte REG_DWORD is assembled little-endian and shown in hex: bytes
// 2A 00 00 00 give 0x2a. A DWORD of any other length, like every other type, falls through to
// upper-case hex pairs, so bytes 0A FF show as "0AFF".
std::string ShowData(const rux::RegValue& v) {
    if (v.type == rux::REG_SZ) return v.Text();
    if (v.type == rux::REG_DWORD && v.data.size() == 4) {
        const uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t(v.data[3]) << 24);
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", d);
        return text;
    }
    std::string hex;
    for (uint8_t b : v.data) {
        char item[3];
        std::snprintf(item, sizeof item, "%02X", b);
        hex += item;
    }
    return hex;
}

// One line per value, fields separated by four spaces; an empty name is the default value and
// prints as (Default).
void PrintValue(const rux::RegValue& v) {
    std::cout << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << TypeName(v.type) << "    "
              << ShowData(v) << "\n";
}

// A key's full path, then each of its values in stored order, then a blank line that separates
// keys in a /s listing.
void PrintKeyValues(const rux::RegKey& key) {
    std::cout << key.path << "\n";
    for (const rux::RegValue& v : key.values) PrintValue(v);
    std::cout << "\n";
}

// The registry as it is now. A file that cannot be read, or a line that does
// not parse, is said on standard error; the lines that parsed are still there.
void ReadRegistry(const rux::RegistryStore& store, rux::RegistryData& data) {
    // A failed read only warns, so query still works on whatever part of the registry parsed.
    if (!store.Read(&data)) std::cerr << "ruxreg: " << store.LastError() << "\n";
}

// Says why a key path or value name cannot be stored; true when it can.
bool NamesFit(const std::string& key, const std::string* valueName) {
    // The key is checked as the user typed it; the value name is checked only when the caller
    // passes one (Add passes null when only a key is created).
    std::string why = rux::RegistryData::KeyPathProblem(key);
    if (why.empty() && valueName) why = rux::RegistryData::ValueNameProblem(*valueName);
    if (why.empty()) return true;
    std::cerr << "ruxreg: " << why << "\n";
    return false;
}

int Query(rux::RegistryStore& store, const Options& o) {
    // Exactly one positional is required; a second one, such as a stray path, is a usage error
    // rather than being ignored.
    if (o.positional.size() != 1) return UsageError("query takes one KEY");
    const std::string key = rux::RegistryData::NormalizeKey(o.positional[0]);
    rux::RegistryData data;
    ReadRegistry(store, data);
    const rux::RegKey* found = data.FindKey(key);
    if (!found) {
        std::cerr << "ruxreg: no such key: " << key << "\n";
        return kFailed;
    }
    // With /v or /ve only that one value is printed, under the key's path; /s is then ignored.
    if (o.hasName) {
        const rux::RegValue* v = data.FindValue(key, o.name);
        if (!v) {
            std::cerr << "ruxreg: no value " << (o.name.empty() ? "(Default)" : "\"" + o.name + "\"") << " in " << key
                      << "\n";
            return kFailed;
        }
        std::cout << found->path << "\n";
        PrintValue(*v);
        return kOk;
    }
    if (o.recurse) {
        // Tree order is the order of a recursive listing: a key, then its sub-keys.
        for (const rux::RegKey* k : data.KeysInTreeOrder(key)) PrintKeyValues(*k);
        return kOk;
    }
    // Without /s the key's own values come first, then each direct sub-key as a full path with no
    // values of its own.
    PrintKeyValues(*found);
    for (const std::string& sub : data.SubKeys(key)) std::cout << found->path << "\\" << sub << "\n";
    return kOk;
}

// Builds the value from /t and /d; false with a complaint for data that does not fit the type.
bool MakeValue(const Options& o, rux::RegValue& v, std::string& why) {
    v.name = o.name;
    if (SameNoCase(o.type, "REG_SZ")) {
        // The factory builds the whole value, so the name set just above is replaced along with
        // the data.
        v = rux::RegValue::String(o.name, o.data);
        return true;
    }
    if (SameNoCase(o.type, "REG_DWORD")) {
        // No /d means zero, matching a REG_DWORD added with no data.
        const std::string d = o.data.empty() ? "0" : o.data;
        errno = 0;
        char* end = nullptr;
        // Decimal unless it says 0x: a leading zero is no octal, as users type "010" for ten.
        const bool hex = d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X');
        // With base 16 strtoull accepts the 0x prefix itself: "0x10" gives 16, "010" gives 10, and
        // "0x" alone is parsed as decimal and stops at the x, so it is refused.
        const unsigned long long n = std::strtoull(d.c_str(), &end, hex ? 16 : 10);
        // strtoull accepts a minus sign and wraps the result, so "-1" is refused by its first
        // character; values above 32 bits are refused by the range check, and trailing text by the
        // end pointer.
        if (errno != 0 || !end || *end != '\0' || d[0] == '-' || n > 0xFFFFFFFFull) {
            why = "REG_DWORD data must be a number from 0 to 4294967295 (or 0x0 to 0xffffffff): " + o.data;
            return false;
        }
        v = rux::RegValue::Dword(o.name, uint32_t(n));
        return true;
    }
    if (SameNoCase(o.type, "REG_BINARY")) {
        std::vector<uint8_t> bytes;
        std::string digits;
        for (char c : o.data)
            if (c != ' ' && c != ',') digits += c;
        if (digits.size() % 2 != 0) {
            why = "REG_BINARY data must be pairs of hex digits: " + o.data;
            return false;
        }
        for (size_t i = 0; i < digits.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = digits.substr(i, 2);
            const unsigned long b = std::strtoul(pair.c_str(), &end, 16);
            // strtoul would accept a sign such as "+a" as a full pair; requiring the first
            // character to be a hex digit refuses it, and the end pointer refuses a bad second
            // digit.
            if (!end || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
                why = "REG_BINARY data must be pairs of hex digits: " + o.data;
                return false;
            }
            bytes.push_back(uint8_t(b));
        }
        v = rux::RegValue::Binary(o.name, bytes);
        return true;
    }
    why = "unsupported type " + o.type + " (REG_SZ, REG_DWORD or REG_BINARY)";
    return false;
}

int Add(rux::RegistryStore& store, const Options& o) {
    if (o.positional.size() != 1) return UsageError("add takes one KEY");
    if (o.force && o.onlyIfMissing) return UsageError("/f and /missing contradict each other");
    // Without a name, add only creates the key, so type or data would have nowhere to go.
    if (!o.hasName && (o.hasType || o.hasData)) return UsageError("/t and /d need /v NAME or /ve");
    const std::string key = rux::RegistryData::NormalizeKey(o.positional[0]);
    // A bad name fails with status 1 after NamesFit has said why, before anything is written.
    if (!NamesFit(o.positional[0], o.hasName ? &o.name : nullptr)) return kFailed;
    if (!o.hasName) {
        if (!store.CreateKey(key)) {
            std::cerr << "ruxreg: " << store.LastError() << "\n";
            return kFailed;
        }
        return kOk;
    }
    rux::RegValue value;
    std::string why;
    // Data that does not fit its type counts as wrong usage and exits with 2.
    if (!MakeValue(o, value, why)) return UsageError(why);
    // The check and the write happen in one transaction, so a value another
    // process adds in between is never overwritten by a /missing run.
    enum { Written, KeptExisting, Refused } outcome = Written;
    // The lambda returns false to leave the registry unchanged when the value exists and neither
    // /f nor a /missing skip allows the write; outcome tells the cases apart afterwards.
    const bool ok = store.Update([&](rux::RegistryData& d) {
        if (d.FindValue(key, value.name)) {
            if (o.onlyIfMissing) {
                outcome = KeptExisting;
                return false;
            }
            if (!o.force) {
                outcome = Refused;
                return false;
            }
        }
        return d.SetValue(key, value);
    });
    // Keeping an existing value under /missing is success, even though Update reports that nothing
    // was written.
    if (outcome == KeptExisting) return kOk;
    if (outcome == Refused) {
        std::cerr << "ruxreg: value " << (value.name.empty() ? "(Default)" : "\"" + value.name + "\"") << " exists in "
                  << key << "; use /f to overwrite it\n";
        return kFailed;
    }
    if (!ok) {
        std::cerr << "ruxreg: " << store.LastError() << "\n";
        return kFailed;
    }
    return kOk;
}

// The question goes to standard error so standard output stays clean; only an answer starting with
// y or Y agrees, and end of input counts as No.
bool Confirm(const std::string& question) {
    std::cerr << question << " (Yes/No)? ";
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int Delete(rux::RegistryStore& store, const Options& o) {
    if (o.positional.size() != 1) return UsageError("delete takes one KEY");
    if (o.hasName && o.allValues) return UsageError("/v and /va contradict each other");
    const std::string key = rux::RegistryData::NormalizeKey(o.positional[0]);
    // Only deleting the root key itself is refused; /v and /va still work on a root key.
    if (!o.hasName && !o.allValues && rux::RegistryData::IsRootKey(key)) {
        std::cerr << "ruxreg: a root key cannot be deleted: " << key << "\n";
        return kFailed;
    }
    if (!o.force) {
        // Scripts must say /f; only a person at a terminal is asked.
        if (!isatty(STDIN_FILENO)) {
            std::cerr << "ruxreg: delete needs /f when not run from a terminal\n";
            return kFailed;
        }
        const std::string what = o.hasName ? "Delete the registry value " + (o.name.empty() ? "(Default)" : o.name)
                                 : o.allValues ? "Delete all values under " + key
                                               : "Permanently delete the registry key " + key;
        if (!Confirm(what)) return kFailed;
    }
    // found stays true unless the transaction finds nothing to delete; returning it from the
    // lambda leaves the registry unwritten in that case.
    bool found = true;
    const bool ok = store.Update([&](rux::RegistryData& d) {
        if (o.hasName) {
            found = d.DeleteValue(key, o.name);
        } else if (o.allValues) {
            rux::RegKey* k = d.FindKey(key);
            found = k != nullptr;
            // /va empties the value list in place, so the key and its sub-keys remain; a key that
            // already has no values still counts as found.
            if (k) k->values.clear();
        } else {
            found = d.DeleteKey(key);
        }
        return found;
    });
    // Not-found is reported before ok is looked at, because in that case Update was told to write
    // nothing.
    if (!found) {
        std::cerr << "ruxreg: no such " << (o.hasName ? "value" : "key") << ": " << key
                  << (o.hasName ? "\\" + (o.name.empty() ? "(Default)" : o.name) : "") << "\n";
        return kFailed;
    }
    if (!ok) {
        std::cerr << "ruxreg: " << store.LastError() << "\n";
        return kFailed;
    }
    return kOk;
}

int Export(rux::RegistryStore& store, const Options& o) {
    if (o.positional.size() != 2) return UsageError("export takes KEY and FILE");
    const std::string key = rux::RegistryData::NormalizeKey(o.positional[0]);
    const std::string& file = o.positional[1];
    rux::RegistryData data;
    // An export must hold the whole key: a line that does not parse stops it.
    if (!store.Read(&data)) {
        std::cerr << "ruxreg: " << store.LastError() << "\n";
        return kFailed;
    }
    if (!data.FindKey(key)) {
        std::cerr << "ruxreg: no such key: " << key << "\n";
        return kFailed;
    }
    // Without /y any existing path is refused, devices included; with /y a regular file is
    // replaced and a device or pipe is written through.
    if (!o.overwriteFile && access(file.c_str(), F_OK) == 0) {
        std::cerr << "ruxreg: " << file << " exists; use /y to overwrite it\n";
        return kFailed;
    }
    // Only the requested key and what lies below it is serialized, not the whole registry.
    const std::string text = data.Serialize(key);
    struct stat st;
    // A path that does not exist yet fails stat and takes the safe-write path below.
    if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/stdout) is written through, not replaced.
        std::ofstream out(file, std::ios::binary);
        out << text;
        out.close();
        // Closing flushes the stream, so a write failure shows in the stream state only after
        // close.
        if (!out) {
            std::cerr << "ruxreg: cannot write " << file << ": " << std::strerror(errno) << "\n";
            return kFailed;
        }
        return kOk;
    }
    // A file appears whole or not at all, and a name planted in its folder is never followed.
    std::string error;
    // overwriteFile is passed on so the writer may replace an existing file only when /y was
    // given.
    if (!rux::WriteFileSafely(file, text, &error, rux::SafeWriter::Options{o.overwriteFile})) {
        std::cerr << "ruxreg: cannot write " << error << "\n";
        return kFailed;
    }
    return kOk;
}

// The whole of a file; false after saying why it cannot be read (a folder too).
bool ReadInput(const std::string& path, std::string& bytes) {
    // The file is opened before fstat so the directory test and the read both see the same file,
    // even if the path is changed in between.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::cerr << "ruxreg: cannot read " << path << ": " << std::strerror(errno) << "\n";
        if (fd >= 0) close(fd);
        return false;
    }
    // Opening a directory read-only succeeds on POSIX, so it is refused here with the matching
    // error text.
    if (S_ISDIR(st.st_mode)) {
        std::cerr << "ruxreg: cannot read " << path << ": " << std::strerror(EISDIR) << "\n";
        close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried instead of being reported as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::cerr << "ruxreg: cannot read " << path << ": " << std::strerror(errno) << "\n";
            close(fd);
            return false;
        }
        // Zero bytes read means end of file; the whole file is gathered in 64 KiB chunks before
        // anything is parsed.
        if (n == 0) break;
        bytes.append(buffer, size_t(n));
    }
    close(fd);
    return true;
}

int Import(rux::RegistryStore& store, const Options& o) {
    if (o.positional.size() != 1) return UsageError("import takes one FILE");
    std::string bytes;
    if (!ReadInput(o.positional[0], bytes)) return kFailed;
    // The file's bytes go to the store unparsed here, so a .reg file exported on Windows is
    // handled by the store's own import.
    if (!store.Import(bytes)) {
        std::cerr << "ruxreg: " << o.positional[0] << ": " << store.LastError() << "\n";
        return kFailed;
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Running with no command at all is wrong usage (exit 2), not a request for help.
    if (argc < 2) return UsageError("no command given");
    const std::string command = argv[1];
    // The help spellings are checked before options are parsed, so "ruxreg help /bogus" still
    // prints the usage.
    if (command == "--help" || command == "-h" || command == "/?" || SameNoCase(command, "help")) {
        std::cout << kUsage;
        return kOk;
    }
    if (command == "--version") {
        std::cout << rux::VersionText("ruxreg") << "\n";
        return kOk;
    }
    Options o;
    // Parsing starts at argv[2], after the command word, and the same parse serves every command.
    const std::string why = ParseOptions(argc, argv, 2, o);
    if (!why.empty()) return UsageError(why);

    // The store is created only after the arguments have parsed, and the command word is matched
    // without regard to case.
    rux::RegistryStore store;
    if (SameNoCase(command, "query")) return Query(store, o);
    if (SameNoCase(command, "add")) return Add(store, o);
    if (SameNoCase(command, "delete")) return Delete(store, o);
    if (SameNoCase(command, "export")) return Export(store, o);
    if (SameNoCase(command, "import")) return Import(store, o);
    return UsageError("unknown command " + command);
}
