/*
 * Keeps a registry of keys and typed values in memory, reads and writes it as .reg text, and
 * stores it in one file shared between processes. RegistryData holds the keys in a vector reached
 * through an index of folded paths kept in tree order, plus a per-key value index built only when
 * first needed; deletions mark keys dead and Compact removes them later, rebuilding every index.
 * RegistryStore reads the whole file again for each query, while each change goes through Update:
 * take the lock file, load, apply, serialize, then write a temporary file, sync it and rename it
 * over the registry.
 */
#include "Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rux {

namespace {

// The two header lines Merge accepts; Serialize always writes the first, so an old-style file
// comes back in the newer form.
constexpr const char* kHeader5 = "Windows Registry Editor Version 5.00";
constexpr const char* kHeader4 = "REGEDIT4";
// Root that NormalizeKey puts in front of a path whose first part names no root.
constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE";

// Called by Update once the temporary file is written and before it is renamed; atomic, so
// SetTransactionHook may store while another thread loads.
std::atomic<RegistryStore::TransactionHook> g_hook{nullptr};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Folds ASCII letters only: every other byte, including each byte of a UTF-8 sequence, must match
// exactly, so names that differ only in the case of a non-ASCII letter stay distinct.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& head) {
    return text.size() >= head.size() && SameName(text.substr(0, head.size()), head);
}

// True when `path` lies strictly below `key`.
bool IsBelow(const std::string& path, const std::string& key) {
    return path.size() > key.size() + 1 && path[key.size()] == '\\' && StartsWithNoCase(path, key);
}

// Tree order: a key comes right before its own sub-keys.
bool TreeLess(const std::string& a, const std::string& b) {
    // The separator compares as 1, below every character a key name may hold since KeyPathProblem
    // rejects control characters, so X\a\b sorts before X\a b (1 beats the blank 0x20). That puts
    // a key's whole subtree right after it, ahead of any sibling sharing its prefix.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = a[i] == '\\' ? 1 : static_cast<unsigned char>(Lower(a[i]));
        const unsigned char cb = b[i] == '\\' ? 1 : static_cast<unsigned char>(Lower(b[i]));
        if (ca != cb) return ca < cb;
    }
    // On a common prefix the shorter comes first, so a key precedes its sub-keys.
    return a.size() < b.size();
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Lower-case ASCII copy: the key of the hashed lookups, matching SameName.
std::string Fold(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

size_t FirstControl(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (IsControl(s[i])) return i;
    return std::string::npos;
}

std::string ShowControl(char c) {
    static const char* const kNames[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
                                         "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                         "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    const unsigned char u = static_cast<unsigned char>(c);
    // kNames covers 0x00 to 0x1F and DEL is handled apart; the callers here pass only what
    // FirstControl found.
    return u == 0x7F ? "DEL" : kNames[u];
}

// A name as it can be shown in one line of a message: control characters as '?'.
std::string Printable(const std::string& s) {
    std::string out(s);
    for (char& c : out)
        if (IsControl(c)) c = '?';
    return out;
}

// A name cut for a message; the cut never splits a UTF-8 sequence.
std::string Shorten(const std::string& s) {
    constexpr size_t kShown = 60;
    if (s.size() <= kShown) return s;
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut) + "...";
}

// Characters, not bytes: a UTF-8 continuation byte does not count.
size_t CountCharacters(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Example of the three-byte branch: 0x4E2D gives 0xE4, 0xB8, 0xAD.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string Utf16LeToUtf8(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t u = p[i] | (p[i + 1] << 8);
        // A high surrogate with fewer than four bytes left falls to the next branch and becomes
        // U+FFFD.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            const uint32_t low = p[i + 2] | (p[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                u = 0xFFFD;
            }
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

// Decodes one UTF-8 sequence at s[i]; false when it is not valid UTF-8.
bool NextUtf8(const std::string& s, size_t& i, uint32_t& cp) {
    const unsigned char c = s[i];
    int extra = 0;
    if (c < 0x80) {
        cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
        cp = c & 0x07;
        extra = 3;
    } else {
        return false;
    }
    // Every continuation byte must lie inside s; i must be below s.size() on entry.
    if (extra > 0 && i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong three- and four-byte forms, UTF-16 surrogates and anything past 0x10FFFF fail after
    // decoding: E0 80 80 decodes to 0 and is refused.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
        return false;
    // On every false return i is unchanged, so the caller can deal with the bad byte itself.
    i += extra + 1;
    return true;
}

bool IsUtf8(const std::string& s) {
    size_t i = 0;
    uint32_t cp;
    while (i < s.size())
        if (!NextUtf8(s, i, cp)) return false;
    return true;
}

// Files exported by an older Windows in the "ANSI" code page are Windows-1252.
std::string Cp1252ToUtf8(const std::string& s) {
    static const uint16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::string out;
    // Bytes 0x80 to 0x9F go through kHigh; every other byte maps to the code point of equal value.
    for (unsigned char c : s) AppendUtf8(out, (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c);
    return out;
}

std::vector<uint8_t> Utf8ToUtf16Le(const std::string& s) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        // A byte that starts no valid sequence is at least 0x80 and is taken alone as that code
        // point; the walk moves one byte on.
        if (!NextUtf8(s, i, cp)) {
            cp = static_cast<unsigned char>(s[i]);
            ++i;
        }
        auto put = [&](uint32_t u) {
            out.push_back(uint8_t(u & 0xFF));
            out.push_back(uint8_t(u >> 8));
        };
        // Above 0xFFFF a surrogate pair: 0x10437 minus 0x10000 is 0x437, giving D801 and DC37,
        // each put low byte first.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads a quoted text starting at s[pos] == '"'. Only \\ and \" are escapes;
// a backslash before anything else stands for itself.
bool ReadQuoted(const std::string& s, size_t& pos, std::string& out) {
    // Skips the opening quote without looking at it. On false, pos equals s.size() and out holds
    // everything after that quote.
    ++pos;
    out.clear();
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
            out += s[pos + 1];
            pos += 2;
            continue;
        }
        out += c;
        ++pos;
    }
    return false;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Position just after the '=' of a value line, or npos when the line has no
// well-formed name part.
size_t DataStart(const std::string& line, std::string* name) {
    size_t pos = 0;
    std::string n;
    if (line.empty()) return std::string::npos;
    if (line[0] == '@') {
        pos = 1;
    } else if (line[0] == '"') {
        if (!ReadQuoted(line, pos, n)) return std::string::npos;
    } else {
        return std::string::npos;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return std::string::npos;
    if (name) *name = n;
    return pos + 1;
}

// Takes comma-separated items of one or two hex digits, blanks allowed around them: "0a, f" gives
// 0x0A 0x0F. Blank text is an empty list; an empty item, as from a trailing comma or ",,", fails.
bool ParseBytes(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    size_t pos = 0;
    const std::string t = Trim(text);
    if (t.empty()) return true;
    while (pos <= t.size()) {
        size_t comma = t.find(',', pos);
        if (comma == std::string::npos) comma = t.size();
        const std::string item = Trim(t.substr(pos, comma - pos));
        if (item.empty() || item.size() > 2) return false;
        int v = 0;
        for (char c : item) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            v = v * 16 + d;
        }
        out.push_back(uint8_t(v));
        pos = comma + 1;
        if (comma == t.size()) break;
    }
    return true;
}

// Splits into lines on CRLF, LF or CR.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.emplace_back(text, start);
            break;
        }
        lines.emplace_back(text, start, end - start);
        // CR LF is one break. A final break gives no empty last line, but empty lines between
        // breaks stay so line numbers match: a, LF, LF, b gives a, an empty line, b.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// Merge joins continuation lines only for hex data, so a quoted text that ends in a backslash
// stays one line.
bool IsHexData(const std::string& line) {
    const size_t d = DataStart(line, nullptr);
    if (d == std::string::npos) return false;
    return StartsWithNoCase(Trim(line.substr(d)), "hex");
}

// Empty data writes the head alone, such as hex: with nothing after it, which ParseBytes reads
// back as no bytes.
void FormatHex(std::string& out, const std::string& head, const std::vector<uint8_t>& data) {
    // Lines stay within 80 columns and go on after a backslash, as exported files do.
    std::string line = head;
    for (size_t i = 0; i < data.size(); ++i) {
        char item[4];
        std::snprintf(item, sizeof item, "%02x", data[i]);
        line += item;
        if (i + 1 < data.size()) {
            line += ',';
            // A break only follows a comma, never the last byte; the two-space indent of the next
            // line is trimmed away when Merge joins the lines.
            if (line.size() > 76) {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
    out += line + "\n";
}

// file gives ., /file gives /, a/b/c gives a/b.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates missing parents first; an existing path that is not a directory fails. EEXIST from mkdir
// counts as success, for a folder another process made meanwhile. The recursion ends because the
// parent of . and of / is itself.
bool MakeDirectories(const std::string& dir) {
    if (dir.empty()) return false;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = DirectoryOf(dir);
    if (parent != dir && !MakeDirectories(parent)) return false;
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// Writable for us and not marked read-only: a file without any write bit is
// read-only on purpose, even for a superuser whom the permissions do not stop.
bool CanWrite(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if ((st.st_mode & 0222) == 0) return false;
    return access(path.c_str(), W_OK) == 0;
}

// The home folder of the account running us, from the user database.
std::string AccountHome() {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::string();
    const std::string home = found->pw_dir;
    return home == "/" || home.empty() ? std::string() : home;
}

// Why the registry must not be written in dir ("" when it may): another user
// could swap the files in it under us.
std::string UnsafeFolder(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return dir + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "); the registry is not written there";
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
        return dir + " may be changed by any user; the registry is not written there";
    return std::string();
}

// The temporary file of a change: a fresh name that nobody could have planted
// beforehand, never a link.
int CreateTemporary(const std::string& path, std::string* tmpPath) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%x%04x", long(getpid()), unsigned(now & 0xFFFFF),
                      counter.fetch_add(1) & 0xFFFF);
        *tmpPath = path + suffix;
        const int fd = open(tmpPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Temporary files of writers that died before their rename. Only the holder of
// the lock writes one, so while we hold it every one of them is stale.
void RemoveLeftoverTemporaries(const std::string& path) {
    const std::string dir = DirectoryOf(path);
    const size_t slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
    DIR* folder = opendir(dir.c_str());
    if (!folder) return;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The prefix alone or the prefix followed by '.': x.reg.tmp.1.2 goes, x.reg.tmpx stays.
        if (name.size() != prefix.size() && name[prefix.size()] != '.') continue;
        struct stat st;
        // Never a link, never a file of somebody else.
        if (fstatat(dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        unlinkat(dirfd(folder), name.c_str(), 0);
    }
    closedir(folder);
}

// A short write goes on from where it stopped and EINTR retries; false leaves errno from the
// failing write.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// A missing file is a success with empty out and *missing set, so a registry not yet written reads
// as empty; any other open failure returns false with errno set for the caller's message.
bool ReadFile(const std::string& path, std::string& out, bool* missing) {
    *missing = false;
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return *missing;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, size_t(n));
    }
    close(fd);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- RegValue

RegValue RegValue::String(std::string name, const std::string& text) {
    RegValue v;
    v.name = std::move(name);
    v.type = REG_SZ;
    v.data.assign(text.begin(), text.end());
    return v;
}

// Stored little-endian: 0x12345678 becomes 78 56 34 12, the order Serialize reassembles.
RegValue RegValue::Dword(std::string name, uint32_t value) {
    RegValue v;
    v.name = std::move(name);
    v.type = REG_DWORD;
    v.data = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return v;
}

RegValue RegValue::Binary(std::string name, std::vector<uint8_t> bytes) {
    RegValue v;
    v.name = std::move(name);
    v.type = REG_BINARY;
    v.data = std::move(bytes);
    return v;
}

// ---------------------------------------------------------------- RegistryData

std::string RegistryData::NormalizeKey(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    // Blanks around a name go, as they do around the whole path: otherwise a path
    // with a part "a " would make a parent that the file writes back as "a".
    for (char c : path + "\\") {
        if (c == '\\') {
            cur = Trim(cur);
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    static const struct {
        const char* shortName;
        const char* longName;
    } kRoots[] = {{"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCU", "HKEY_CURRENT_USER"}, {"HKCR", "HKEY_CLASSES_ROOT"},
                  {"HKU", "HKEY_USERS"},          {"HKCC", "HKEY_CURRENT_CONFIG"}};
    bool rooted = false;
    if (!parts.empty()) {
        for (const auto& root : kRoots) {
            if (SameName(parts[0], root.shortName) || SameName(parts[0], root.longName)) {
                parts[0] = root.longName;
                rooted = true;
            }
        }
        if (!rooted && StartsWithNoCase(parts[0], "HKEY_")) {
            for (char& c : parts[0]) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            rooted = true;
        }
    }
    std::string out = rooted ? std::string() : std::string(kMachineRoot);
    for (const std::string& p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

// Control characters are checked on the raw path, before NormalizeKey trims or drops anything.
// Depth counts the parts below the root, so HKLM\a\b has depth 2; every part, the root included,
// is measured with CountCharacters. An empty string means the path is acceptable.
std::string RegistryData::KeyPathProblem(const std::string& path) {
    if (const size_t bad = FirstControl(path); bad != std::string::npos)
        return "key names cannot hold control characters (" + ShowControl(path[bad]) + " in \"" +
               Shorten(Printable(path)) + "\")";
    const std::string key = NormalizeKey(path);
    size_t depth = 0;
    size_t start = 0;
    bool root = true;
    for (;;) {
        size_t end = key.find('\\', start);
        if (end == std::string::npos) end = key.size();
        const std::string part = key.substr(start, end - start);
        if (!root && ++depth > kMaxKeyDepth)
            return "key path deeper than " + std::to_string(kMaxKeyDepth) + " levels (\"" + Shorten(key) + "\")";
        if (CountCharacters(part) > kMaxKeyNameLength)
            return "key name longer than " + std::to_string(kMaxKeyNameLength) + " characters (\"" + Shorten(part) +
                   "\")";
        root = false;
        if (end == key.size()) break;
        start = end + 1;
    }
    return std::string();
}

std::string RegistryData::ValueNameProblem(const std::string& name) {
    if (const size_t bad = FirstControl(name); bad != std::string::npos)
        return "value names cannot hold control characters (" + ShowControl(name[bad]) + " in \"" +
               Shorten(Printable(name)) + "\")";
    if (CountCharacters(name) > kMaxValueNameLength)
        return "value name longer than " + std::to_string(kMaxValueNameLength) + " characters (\"" + Shorten(name) +
               "\")";
    return std::string();
}

// Decided after normalizing: hkcu, any HKEY_ name and the empty path are roots; a is not, as it
// becomes HKEY_LOCAL_MACHINE\a.
bool RegistryData::IsRootKey(const std::string& path) {
    return NormalizeKey(path).find('\\') == std::string::npos;
}

// Takes an already normalized path; npos also for keys dropped and not yet compacted.
size_t RegistryData::KeyIndex(const std::string& normalized) const {
    const auto it = m_keyIndex.find(Fold(normalized));
    return it == m_keyIndex.end() ? std::string::npos : it->second;
}

bool RegistryData::TreeOrder::operator()(const std::string& a, const std::string& b) const { return TreeLess(a, b); }

// Positions in m_keys change in Compact, so the side vectors are resized to m_keys and reset:
// every value index is stale and rebuilt on its next lookup, and no key is dead.
void RegistryData::RebuildKeyIndex() {
    m_keyIndex.clear();
    for (size_t i = 0; i < m_keys.size(); ++i) m_keyIndex.emplace_hint(m_keyIndex.end(), Fold(m_keys[i].path), i);
    m_valueIndex.assign(m_keys.size(), {});
    m_valueIndexValid.assign(m_keys.size(), 0);
    m_keyDead.assign(m_keys.size(), 0);
}

// Only removes keys from m_keyIndex and marks them dead; their m_keys entries keep their positions
// until Compact, so positions held during a Merge stay valid. False, with no change counted, for a
// root or a key that does not exist.
bool RegistryData::DropSubtree(const std::string& normalized) {
    if (IsRootKey(normalized)) return false;
    const std::string key = Fold(normalized);
    // In tree order a key's sub-keys follow it directly.
    auto it = m_keyIndex.lower_bound(key);
    if (it == m_keyIndex.end() || it->first != key) return false;
    while (it != m_keyIndex.end() && (it->first == key || IsBelow(it->first, key))) {
        m_keyDead[it->second] = 1;
        it = m_keyIndex.erase(it);
    }
    ++m_changes;
    return true;
}

// Does nothing when no key is dead; otherwise moves the live keys into a new vector and rebuilds
// the indexes, so every RegKey pointer and key position taken before is void.
void RegistryData::Compact() {
    if (std::find(m_keyDead.begin(), m_keyDead.end(), 1) == m_keyDead.end()) return;
    std::vector<RegKey> alive;
    alive.reserve(m_keys.size());
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (!m_keyDead[i]) alive.push_back(std::move(m_keys[i]));
    m_keys = std::move(alive);
    RebuildKeyIndex();
}

// Builds a key's folded-name index on first use after it went stale; when two names fold alike,
// emplace keeps the first. The cache is filled even through const access.
size_t RegistryData::ValueIndex(size_t key, const std::string& name) const {
    auto& index = m_valueIndex[key];
    if (!m_valueIndexValid[key]) {
        index.clear();
        const auto& values = m_keys[key].values;
        index.reserve(values.size());
        for (size_t i = 0; i < values.size(); ++i) index.emplace(Fold(values[i].name), i);
        m_valueIndexValid[key] = 1;
    }
    const auto it = index.find(Fold(name));
    return it == index.end() ? std::string::npos : it->second;
}

const RegKey* RegistryData::FindKey(const std::string& path) const {
    const size_t i = KeyIndex(NormalizeKey(path));
    return i == std::string::npos ? nullptr : &m_keys[i];
}

// A writable key allows edits Update cannot count, so m_maybeChanged makes Update write the file.
RegKey* RegistryData::FindKey(const std::string& path) {
    const size_t i = KeyIndex(NormalizeKey(path));
    if (i == std::string::npos) return nullptr;
    m_valueIndexValid[i] = 0;  // the caller may change its values
    m_maybeChanged = true;
    return &m_keys[i];
}

// key must be normalized. Each missing ancestor below the root is made first: for
// HKEY_LOCAL_MACHINE\a\b\c it checks HKEY_LOCAL_MACHINE\a and HKEY_LOCAL_MACHINE\a\b. A bare root
// becomes an entry only when it is the key asked for. Each new key counts one change; an existing
// key returns its position with none.
size_t RegistryData::CreateNormalized(const std::string& key) {
    if (const size_t existing = KeyIndex(key); existing != std::string::npos) return existing;
    // Parents below the root first, so that the tree has no holes.
    size_t pos = key.find('\\');
    while (pos != std::string::npos) {
        const size_t next = key.find('\\', pos + 1);
        if (next == std::string::npos) break;
        const std::string parent = key.substr(0, next);
        if (KeyIndex(parent) == std::string::npos) {
            m_keyIndex.emplace(Fold(parent), m_keys.size());
            // Each new key appends one entry to m_keys and to every side vector, keeping them the
            // same length.
            m_keys.push_back(RegKey{parent, {}});
            ++m_changes;
            m_valueIndex.emplace_back();
            m_valueIndexValid.push_back(0);
            m_keyDead.push_back(0);
        }
        pos = next;
    }
    m_keyIndex.emplace(Fold(key), m_keys.size());
    m_keys.push_back(RegKey{key, {}});
    ++m_changes;
    m_valueIndex.emplace_back();
    m_valueIndexValid.push_back(0);
    m_keyDead.push_back(0);
    return m_keys.size() - 1;
}

// nullptr for a path KeyPathProblem refuses; otherwise the key and its parents exist afterwards.
RegKey* RegistryData::CreateKey(const std::string& path) {
    if (!KeyPathProblem(path).empty()) return nullptr;
    const size_t i = CreateNormalized(NormalizeKey(path));
    m_valueIndexValid[i] = 0;
    m_maybeChanged = true;  // the caller may change its values
    return &m_keys[i];
}

// Compacts at once, so pointers from FindKey or CreateKey taken before are void.
bool RegistryData::DeleteKey(const std::string& path) {
    const bool found = DropSubtree(NormalizeKey(path));
    Compact();
    return found;
}

// Names are relative to the key and keep their stored case: under HKLM\a, HKLM\a\B gives B while
// HKLM\a\B\c is skipped.
std::vector<std::string> RegistryData::SubKeys(const std::string& path) const {
    const std::string key = NormalizeKey(path);
    std::vector<std::string> names;
    for (const RegKey* k : KeysInTreeOrder(key)) {
        // Only the children: a grandchild follows its parent, which is listed already.
        if (k->path.size() <= key.size() || k->path.find('\\', key.size() + 1) != std::string::npos) continue;
        names.push_back(k->path.substr(key.size() + 1));
    }
    return names;
}

// An empty path lists every key; otherwise the key and its subtree, or nothing when the key is
// absent. The walk ends at the first entry neither equal to nor below the key, which tree order
// makes the end of the subtree.
std::vector<const RegKey*> RegistryData::KeysInTreeOrder(const std::string& path) const {
    std::vector<const RegKey*> keys;
    if (path.empty()) {
        keys.reserve(m_keyIndex.size());
        for (const auto& [folded, i] : m_keyIndex) keys.push_back(&m_keys[i]);
        return keys;
    }
    const std::string top = Fold(NormalizeKey(path));
    for (auto it = m_keyIndex.lower_bound(top); it != m_keyIndex.end() && (it->first == top || IsBelow(it->first, top));
         ++it)
        keys.push_back(&m_keys[it->second]);
    return keys;
}

const RegValue* RegistryData::FindValue(const std::string& path, const std::string& name) const {
    const size_t key = KeyIndex(NormalizeKey(path));
    if (key == std::string::npos) return nullptr;
    const size_t i = ValueIndex(key, name);
    return i == std::string::npos ? nullptr : &m_keys[key].values[i];
}

void RegistryData::SetValueAt(size_t key, const RegValue& value) {
    RegValue stored = value;
    // Text is kept as UTF-8; a caller that hands over bytes of the old ANSI code
    // page gets them converted once, so that the file stays readable.
    if (stored.type == REG_SZ && !IsUtf8(stored.Text())) {
        const std::string text = Cp1252ToUtf8(stored.Text());
        stored.data.assign(text.begin(), text.end());
    }
    auto& values = m_keys[key].values;
    // Called with an empty name only to rebuild a stale index, since try_emplace below works on
    // the index directly.
    ValueIndex(key, std::string());  // makes sure the index is current
    // One lookup that finds the value or makes its place.
    const auto [slot, isNew] = m_valueIndex[key].try_emplace(Fold(stored.name), values.size());
    if (!isNew) {
        const size_t i = slot->second;
        stored.name = values[i].name;  // the name keeps the case it was first written in
        // An equal value counts no change, so setting a value to what it already is leaves the
        // file unwritten.
        if (values[i] == stored) return;
        values[i] = std::move(stored);
        ++m_changes;
        return;
    }
    values.push_back(std::move(stored));
    ++m_changes;
}

// Creates the key and any missing parents before storing; false with nothing changed when the path
// or the value name is refused.
bool RegistryData::SetValue(const std::string& path, const RegValue& value) {
    if (!ValueNameProblem(value.name).empty() || !KeyPathProblem(path).empty()) return false;
    SetValueAt(CreateNormalized(NormalizeKey(path)), value);
    return true;
}

bool RegistryData::DeleteValue(const std::string& path, const std::string& name) {
    const size_t key = KeyIndex(NormalizeKey(path));
    if (key == std::string::npos) return false;
    const size_t i = ValueIndex(key, name);
    if (i == std::string::npos) return false;
    auto& values = m_keys[key].values;
    // Erasing shifts later values down, so the index goes stale and is rebuilt on the next lookup.
    values.erase(values.begin() + std::ptrdiff_t(i));
    m_valueIndexValid[key] = 0;
    ++m_changes;
    return true;
}

// A FF FE mark means UTF-16LE; an EF BB BF mark means UTF-8, read as Windows-1252 when the rest is
// not; without a mark the file is UTF-8 when all of it is valid, else Windows-1252. A bad line
// does not stop the merge: every good line is applied, only the first error is reported, and the
// result is false, so the caller must drop this data to change nothing.
bool RegistryData::Merge(const std::string& bytes, std::string* error) {
    std::string converted;
    bool asGiven = false;  // UTF-8 without a mark is read in place: no copy of a big file
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() >= 2 && raw[0] == 0xFF && raw[1] == 0xFE) {
        converted = Utf16LeToUtf8(raw + 2, bytes.size() - 2);
    } else if (bytes.size() >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF) {
        // A mark does not make the rest valid: bytes that are not UTF-8 would
        // be written back as they are and read as other names next time.
        converted = bytes.substr(3);
        if (!IsUtf8(converted)) converted = Cp1252ToUtf8(converted);
    } else if (IsUtf8(bytes)) {
        asGiven = true;
    } else {
        converted = Cp1252ToUtf8(bytes);
    }
    const std::vector<std::string> lines = SplitLines(asGiven ? bytes : converted);
    std::string firstError;
    auto fail = [&](size_t lineNo, const std::string& why) {
        if (firstError.empty()) firstError = "line " + std::to_string(lineNo) + ": " + why;
    };

    size_t i = 0;
    while (i < lines.size() && Trim(lines[i]).empty()) ++i;
    if (i == lines.size()) return true;  // an empty file is an empty registry
    const std::string header = Trim(lines[i]);
    // The old header only changes how hex(1) text is decoded: code-page bytes instead of UTF-16LE.
    const bool ansi = header == kHeader4;
    if (header != kHeader5 && !ansi) {
        if (error)
            *error = "line " + std::to_string(i + 1) + ": not a registry file (expected \"" + kHeader5 +
                     "\" or \"" + kHeader4 + "\")";
        return false;
    }
    ++i;

    std::unordered_map<size_t, std::vector<char>> deadValues;  // key -> values deleted by this file
    size_t currentKey = std::string::npos;  // npos: no section, or a deleted one
    // inSection with no currentKey marks a section being deleted: its value names are still
    // checked, but nothing is stored.
    bool inSection = false;
    for (; i < lines.size(); ++i) {
        const size_t lineNo = i + 1;
        std::string line = Trim(lines[i]);
        if (line.empty() || line[0] == ';') continue;
        // Hex data goes on over lines ending in a backslash; the pieces are
        // appended once each, so a long value costs its length, not its square.
        if (line.back() == '\\' && IsHexData(line)) {
            // Each continuation line is trimmed before joining, which removes the indent FormatHex
            // writes.
            while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
                line.pop_back();
                line += Trim(lines[++i]);
            }
        }
        if (line.empty()) continue;
        if (line[0] == '[') {
            // The last ']' ends the name, so [a]b] names a]b; anything after it is ignored.
            const size_t close = line.rfind(']');
            // A section line ends the previous section even when malformed, so values after a bad
            // key name are reported as outside any key instead of landing in the old key.
            currentKey = std::string::npos;
            inSection = false;
            if (close == std::string::npos) {
                fail(lineNo, "key name without a closing ']'");
                continue;
            }
            std::string name = line.substr(1, close - 1);
            const bool deletion = !name.empty() && name[0] == '-';
            if (deletion) name.erase(0, 1);
            if (Trim(name).empty()) {
                fail(lineNo, "empty key name");
                continue;
            }
            if (const std::string why = KeyPathProblem(name); !why.empty()) {
                fail(lineNo, why);
                continue;
            }
            // A deletion also takes keys made earlier in this file under that key; a later section
            // can create them again as new entries.
            if (deletion) {
                if (IsRootKey(name)) {
                    fail(lineNo, "a root key cannot be deleted: " + NormalizeKey(name));
                    continue;
                }
                DropSubtree(NormalizeKey(name));  // the keys go at the end, in one pass
                inSection = true;  // its values are skipped
                continue;
            }
            inSection = true;
            currentKey = CreateNormalized(NormalizeKey(name));
            continue;
        }
        std::string name;
        const size_t d = DataStart(line, &name);
        if (d == std::string::npos) {
            fail(lineNo, "not a key or a value: " + Shorten(line));
            continue;
        }
        if (!inSection) {
            fail(lineNo, "value outside of any key");
            continue;
        }
        if (const std::string why = ValueNameProblem(name); !why.empty()) {
            fail(lineNo, why);
            continue;
        }
        if (currentKey == std::string::npos) continue;  // values of a key that is being deleted
        const std::string data = Trim(line.substr(d));
        RegValue value;
        value.name = name;
        // On '-' the name leaves the value index at once, so a second '-' finds nothing and a
        // later line for the same name appends a new entry; the old one is marked in deadValues,
        // sized to the values count at that moment.
        if (data == "-") {
            // Marked now, removed in one pass at the end: erasing from the middle
            // of a big key once per line would cost its size every time.
            if (const size_t v = ValueIndex(currentKey, name); v != std::string::npos) {
                m_valueIndex[currentKey].erase(Fold(m_keys[currentKey].values[v].name));
                auto& dead = deadValues[currentKey];
                dead.resize(m_keys[currentKey].values.size());
                dead[v] = 1;
                ++m_changes;
            }
            continue;
        }
        if (!data.empty() && data[0] == '"') {
            size_t pos = 0;
            std::string s;
            // Text after the closing quote makes the line malformed, as in "x"y.
            if (!ReadQuoted(data, pos, s) || !Trim(data.substr(pos)).empty()) {
                fail(lineNo, "unterminated or malformed text of value \"" + name + "\"");
                continue;
            }
            SetValueAt(currentKey, RegValue::String(name, s));
            continue;
        }
        // One to eight hex digits, blanks allowed after the colon: dword:1f gives 0x1F. A bad
        // digit still shifts, but ok is then false and the value is not used.
        if (StartsWithNoCase(data, "dword:")) {
            const std::string digits = Trim(data.substr(6));
            uint32_t v = 0;
            bool ok = !digits.empty() && digits.size() <= 8;
            for (char c : digits) {
                const int h = HexDigit(c);
                if (h < 0) ok = false;
                v = (v << 4) | uint32_t(h < 0 ? 0 : h);
            }
            if (!ok) {
                fail(lineNo, "malformed dword of value \"" + name + "\"");
                continue;
            }
            SetValueAt(currentKey, RegValue::Dword(name, v));
            continue;
        }
        // hex: is binary; hex(n): carries kind n as one to eight hex digits, so hex(7):41,00 keeps
        // kind 7 with bytes 41 00. Any other text between hex and the colon fails.
        if (StartsWithNoCase(data, "hex")) {
            size_t colon = data.find(':');
            uint32_t type = REG_BINARY;
            bool ok = colon != std::string::npos;
            if (ok && colon > 3) {
                // hex(n): keeps the kind n; the bytes are stored as they are.
                const std::string kind = data.substr(3, colon - 3);
                ok = kind.size() >= 3 && kind.front() == '(' && kind.back() == ')' && kind.size() <= 10;
                type = 0;
                for (size_t k = 1; ok && k + 1 < kind.size(); ++k) {
                    const int h = HexDigit(kind[k]);
                    if (h < 0) ok = false;
                    type = (type << 4) | uint32_t(h < 0 ? 0 : h);
                }
            }
            std::vector<uint8_t> bytes;
            if (!ok || !ParseBytes(data.substr(colon + 1), bytes)) {
                fail(lineNo, "malformed hex data of value \"" + name + "\"");
                continue;
            }
            if (type == REG_SZ) {
                // Text written in hex form (it holds line breaks): UTF-16LE, or the
                // code page in an old-style file, ending in a terminator.
                std::string s = ansi ? Cp1252ToUtf8(std::string(bytes.begin(), bytes.end()))
                                     : Utf16LeToUtf8(bytes.data(), bytes.size());
                // One terminator ends the text; NULs before it are part of the data.
                if (!s.empty() && s.back() == '\0') s.pop_back();
                SetValueAt(currentKey, RegValue::String(name, s));
                continue;
            }
            // Every other kind keeps its bytes exactly as read.
            value.type = type;
            value.data = std::move(bytes);
            SetValueAt(currentKey, value);
            continue;
        }
        fail(lineNo, "unknown kind of data of value \"" + name + "\"");
    }
    // One pass per key keeps the surviving values in order; values appended after the marks lie
    // beyond dead.size() and always stay.
    for (auto& [key, dead] : deadValues) {
        auto& values = m_keys[key].values;
        size_t kept = 0;
        for (size_t v = 0; v < values.size(); ++v) {
            if (v < dead.size() && dead[v]) continue;
            if (kept != v) values[kept] = std::move(values[v]);  // never onto itself: that empties it
            ++kept;
        }
        values.resize(kept);
        m_valueIndexValid[key] = 0;
    }
    // Removes the keys marked by deletion sections and, when there are any, rebuilds every index.
    Compact();
    if (!firstError.empty()) {
        if (error) *error = firstError;
        return false;
    }
    return true;
}

// An empty under gives the whole registry in tree order, otherwise only that key's subtree; the
// newer header always, and a blank line after each key. Each data form written here is one Merge
// parses.
std::string RegistryData::Serialize(const std::string& under) const {
    const std::vector<const RegKey*> keys = KeysInTreeOrder(under);
    std::string out = std::string(kHeader5) + "\n\n";
    for (const RegKey* k : keys) {
        out += "[" + k->path + "]\n";
        for (const RegValue& v : k->values) {
            const std::string head = v.name.empty() ? std::string("@=") : Quote(v.name) + "=";
            if (v.type == REG_SZ) {
                const std::string text = v.Text();
                const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                });
                if (plain) {
                    out += head + Quote(text) + "\n";
                } else {
                    // A line break inside quotes would end the line; the hex form keeps it.
                    std::vector<uint8_t> wide = Utf8ToUtf16Le(text);
                    // Two zero bytes form the single UTF-16 terminator that Merge strips again on
                    // reading.
                    wide.push_back(0);
                    wide.push_back(0);
                    FormatHex(out, head + "hex(1):", wide);
                }
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                char digits[16];
                // The top byte is widened first: shifted as a promoted int, a byte of 0x80 or more
                // would reach the sign bit.
                const uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t(v.data[3]) << 24);
                std::snprintf(digits, sizeof digits, "%08x", d);
                out += head + "dword:" + digits + "\n";
            } else if (v.type == REG_BINARY) {
                FormatHex(out, head + "hex:", v.data);
            } else {
                char kind[24];
                // Kind in lower-case hex without leading zeros, as in hex(7):, matching what Merge
                // parses.
                std::snprintf(kind, sizeof kind, "hex(%x):", v.type);
                FormatHex(out, head + kind, v.data);
            }
        }
        out += "\n";
    }
    return out;
}

// ---------------------------------------------------------------- RegistryStore

std::string RegistryStore::DefaultPath() {
    if (const char* path = std::getenv("RUX_REGISTRY"); path && *path) return path;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        // No shared folder under /tmp: whoever made it first would own every
        // user's settings. The account's own home, or no registry at all.
        const std::string account = AccountHome();
        if (account.empty()) return std::string();
        base = account + "/.config";
    }
    return base + "/korvella/registry.reg";
}

// Reads work in every case; m_writable stays false, with m_readOnlyReason saying why, unless the
// folder exists or can be made, passes UnsafeFolder, can take a new file, and any existing
// registry file is writable.
RegistryStore::RegistryStore(std::string path) : m_path(path.empty() ? DefaultPath() : std::move(path)) {
    m_writable = false;
    if (m_path.empty()) {
        m_readOnlyReason = "no folder for the registry: set RUX_REGISTRY, XDG_CONFIG_HOME or HOME";
        return;
    }
    const std::string dir = DirectoryOf(m_path);
    if (!MakeDirectories(dir)) {
        m_readOnlyReason = "cannot create the registry's folder " + dir + ": " + std::strerror(errno);
        return;
    }
    if (std::string why = UnsafeFolder(dir); !why.empty()) {
        m_readOnlyReason = why;
        return;
    }
    struct stat st;
    const bool fileExists = stat(m_path.c_str(), &st) == 0;
    // The new file is renamed into the folder, so the folder must take it too.
    m_writable = CanWrite(dir) && (!fileExists || CanWrite(m_path));
    if (!m_writable) m_readOnlyReason = m_path + ": the registry is read-only";
}

// A missing file loads as an empty registry. *parseError tells a bad line from a failure to read;
// after a bad line data holds every line that did parse.
bool RegistryStore::Load(RegistryData* data, std::string* error, bool* parseError) const {
    if (parseError) *parseError = false;
    std::string bytes;
    bool missing = false;
    if (!ReadFile(m_path, bytes, &missing)) {
        if (error) *error = m_path + ": " + std::strerror(errno);
        return false;
    }
    std::string why;
    if (!data->Merge(bytes, &why)) {
        if (error) *error = m_path + ": " + why;
        if (parseError) *parseError = true;
        return false;
    }
    return true;
}

// The queries below ignore the result: after a bad line they answer from the lines that parsed,
// after a read failure from an empty registry; the reason stays in m_lastError.
bool RegistryStore::Read(RegistryData* data) const {
    m_lastError.clear();
    return Load(data, &m_lastError);
}

// Each query reads and parses the whole file again, without the lock; the rename in Update means
// it sees either the old or the new file whole.
bool RegistryStore::KeyExists(const std::string& key) const {
    RegistryData data;
    Read(&data);
    return data.FindKey(key) != nullptr;
}

std::optional<RegValue> RegistryStore::GetValue(const std::string& key, const std::string& name) const {
    RegistryData data;
    Read(&data);
    if (const RegValue* v = data.FindValue(key, name)) return *v;
    return std::nullopt;
}

std::vector<RegValue> RegistryStore::Values(const std::string& key) const {
    RegistryData data;
    Read(&data);
    const RegKey* k = data.FindKey(key);
    return k ? k->values : std::vector<RegValue>();
}

std::vector<std::string> RegistryStore::SubKeys(const std::string& key) const {
    RegistryData data;
    Read(&data);
    return data.SubKeys(key);
}

std::string RegistryStore::Export(const std::string& key) const {
    RegistryData data;
    Read(&data);
    return data.Serialize(key);
}

bool RegistryStore::Refuse(const std::string& why) {
    m_lastError = why;
    return false;
}

bool RegistryStore::CreateKey(const std::string& key) {
    if (std::string why = RegistryData::KeyPathProblem(key); !why.empty()) return Refuse(why);
    // Opening an existing key must not cost a rewrite of the file.
    if (m_writable && KeyExists(key)) return true;
    // When read-only even an existing key goes through Update, so the caller gets the read-only
    // reason.
    return Update([&](RegistryData& d) { return d.CreateKey(key) != nullptr; });
}

bool RegistryStore::SetValue(const std::string& key, const RegValue& value) {
    if (std::string why = RegistryData::KeyPathProblem(key); !why.empty()) return Refuse(why);
    if (std::string why = RegistryData::ValueNameProblem(value.name); !why.empty()) return Refuse(why);
    return Update([&](RegistryData& d) { return d.SetValue(key, value); });
}

// A missing value makes the change return false, so nothing is written; the message is set only
// when Update left none, such as its read-only reason.
bool RegistryStore::DeleteValue(const std::string& key, const std::string& name) {
    bool found = false;
    const bool ok = Update([&](RegistryData& d) {
        found = d.DeleteValue(key, name);
        return found;
    });
    if (!ok && !found && m_lastError.empty()) m_lastError = "no value \"" + name + "\" in " + key;
    return ok;
}

// Checked before locking, so a root is refused even when the registry is read-only or its file is
// bad.
bool RegistryStore::DeleteKey(const std::string& key) {
    if (RegistryData::IsRootKey(key))
        return Refuse("a root key cannot be deleted: " + RegistryData::NormalizeKey(key));
    bool found = false;
    const bool ok = Update([&](RegistryData& d) {
        found = d.DeleteKey(key);
        return found;
    });
    if (!ok && !found && m_lastError.empty()) m_lastError = "no key " + RegistryData::NormalizeKey(key);
    return ok;
}

bool RegistryStore::Import(const std::string& bytes) {
    // A file with a bad line abandons the transaction, so it changes nothing.
    std::string why;
    bool parsed = true;
    // parsed keeps Merge's own result, so its line message replaces Update's; a read-only or lock
    // refusal leaves parsed true and keeps Update's message.
    const bool ok = Update([&](RegistryData& d) { return parsed = d.Merge(bytes, &why); });
    if (!parsed) m_lastError = why;
    return ok;
}

// Stored process-wide, so it serves every RegistryStore.
void RegistryStore::SetTransactionHook(TransactionHook hook) { g_hook.store(hook); }

// Order: take an exclusive flock on path.lock, load the file under it, apply change, and write
// only if something changed; then a new temporary file is written, synced and renamed over the
// registry, so a reader sees the old or the new file whole. The lock file stays for the next
// writer.
bool RegistryStore::Update(const std::function<bool(RegistryData&)>& change) {
    m_lastError.clear();
    if (!m_writable) return Refuse(m_readOnlyReason);
    const std::string lockPath = m_path + ".lock";
    // A link planted in place of the lock file would have us create or open a
    // file of the planter's choosing.
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lockFd < 0) {
        if (errno == ELOOP) return Refuse(lockPath + ": is a symbolic link; the registry does not follow it");
        return Refuse(lockPath + ": " + std::strerror(errno));
    }
    // flock waits for any other writer; EINTR retries, any other error gives up with the lock file
    // closed.
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            m_lastError = lockPath + ": " + std::strerror(errno);
            close(lockFd);
            return false;
        }
    }
    // Closing the lock file releases the lock, also when this process dies.
    struct LockGuard {
        int fd;
        ~LockGuard() { close(fd); }
    } guard{lockFd};

    RegistryData data;
    std::string why;
    bool parseError = false;
    // Loading under the lock lets change see every update finished before. A file with a bad line
    // refuses the change, since the rewrite would drop that line.
    if (!Load(&data, &why, &parseError)) {
        if (parseError) why += " (fix that line first; changing the file now would lose it)";
        return Refuse(why);
    }
    // Changes counts only edits the data makes itself; MaybeChanged covers keys handed out
    // writable.
    const uint64_t changesBefore = data.Changes();
    // A change returning false abandons everything: nothing is written and its partial edits
    // vanish with data.
    if (!change(data)) return false;
    if (data.Changes() == changesBefore && !data.MaybeChanged()) return true;  // nothing to write, nothing to risk
    const std::string text = data.Serialize();

    struct stat st;
    mode_t mode = 0644;
    // Keeps the old file's permission bits, the mask dropping setuid and the like; a new file gets
    // 0644.
    if (stat(m_path.c_str(), &st) == 0) mode = st.st_mode & 0777;
    RemoveLeftoverTemporaries(m_path);
    std::string tmpPath;
    const int fd = CreateTemporary(m_path, &tmpPath);
    if (fd < 0) return Refuse(tmpPath + ": " + std::strerror(errno));
    // The file was created 0600; fchmod sets the final mode exactly, unaffected by the umask.
    fchmod(fd, mode);
    // fsync before rename, so the registry name never points at data not yet on disk.
    if (!WriteAll(fd, text) || fsync(fd) != 0) {
        m_lastError = tmpPath + ": " + std::strerror(errno);
        close(fd);
        unlink(tmpPath.c_str());
        return false;
    }
    close(fd);
    // The hook runs with the temporary complete and the registry not yet replaced.
    if (TransactionHook hook = g_hook.load()) hook("temporary-written");
    // rename replaces the registry in one step; on failure the temporary is removed and the old
    // file stays.
    if (rename(tmpPath.c_str(), m_path.c_str()) != 0) {
        m_lastError = m_path + ": " + std::strerror(errno);
        unlink(tmpPath.c_str());
        return false;
    }
    // The rename itself must reach the disk, or a power cut could bring back the old file.
    const int dirFd = open(DirectoryOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

}  // namespace rux
