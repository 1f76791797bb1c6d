// The .reg file format: reading a whole file (its encoding, header, sections,
// values, deletions and continued hex lines) into the model, and writing the
// model back in the form exports use.
#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "RegText.h"
#include "Registry.h"

namespace rux {

using namespace regtext;

namespace {

constexpr const char* kHeader5 = "Windows Registry Editor Version 5.00";
constexpr const char* kHeader4 = "REGEDIT4";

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
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

bool IsHexData(const std::string& line) {
    const size_t d = DataStart(line, nullptr);
    if (d == std::string::npos) return false;
    return StartsWithNoCase(Trim(line.substr(d)), "hex");
}

void FormatHex(std::string& out, const std::string& head, const std::vector<uint8_t>& data) {
    // Lines stay within 80 columns and go on after a backslash, as exported files do.
    std::string line = head;
    for (size_t i = 0; i < data.size(); ++i) {
        char item[4];
        std::snprintf(item, sizeof item, "%02x", data[i]);
        line += item;
        if (i + 1 < data.size()) {
            line += ',';
            if (line.size() > 76) {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
    out += line + "\n";
}

}  // namespace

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
    bool inSection = false;
    for (; i < lines.size(); ++i) {
        const size_t lineNo = i + 1;
        std::string line = Trim(lines[i]);
        if (line.empty() || line[0] == ';') continue;
        // Hex data goes on over lines ending in a backslash; the pieces are
        // appended once each, so a long value costs its length, not its square.
        if (line.back() == '\\' && IsHexData(line)) {
            while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
                line.pop_back();
                line += Trim(lines[++i]);
            }
        }
        if (line.empty()) continue;
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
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
            if (!ReadQuoted(data, pos, s) || !Trim(data.substr(pos)).empty()) {
                fail(lineNo, "unterminated or malformed text of value \"" + name + "\"");
                continue;
            }
            SetValueAt(currentKey, RegValue::String(name, s));
            continue;
        }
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
            value.type = type;
            value.data = std::move(bytes);
            SetValueAt(currentKey, value);
            continue;
        }
        fail(lineNo, "unknown kind of data of value \"" + name + "\"");
    }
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
    Compact();
    if (!firstError.empty()) {
        if (error) *error = firstError;
        return false;
    }
    return true;
}

std::string RegistryData::ImportProblem(const std::string& bytes) {
    if (bytes.empty()) return "the file is empty";
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    const bool utf16 = bytes.size() >= 2 && raw[0] == 0xFF && raw[1] == 0xFE;
    const bool utf8Mark = bytes.size() >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF;
    if ((utf16 && bytes.size() == 2) || (utf8Mark && bytes.size() == 3)) return "the file holds only a byte-order mark";
    std::string text;
    if (utf16) {
        // Exports are written whole, ending in a line break; anything else lost its end.
        if (bytes.size() % 2 != 0) return "the file ends in half a UTF-16 character: it was cut short";
        text = Utf16LeToUtf8(raw + 2, bytes.size() - 2);
        if (text.back() != '\n' && text.back() != '\r') return "the file ends inside a line: it was cut short";
    }
    const std::string& shown = utf16 ? text : bytes;
    const size_t start = utf8Mark ? 3 : 0;
    if (shown.find_first_not_of(" \t\r\n", utf16 ? 0 : start) == std::string::npos)
        return "the file is blank: no registry header";
    return std::string();
}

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
                    wide.push_back(0);
                    wide.push_back(0);
                    FormatHex(out, head + "hex(1):", wide);
                }
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                char digits[16];
                const uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t(v.data[3]) << 24);
                std::snprintf(digits, sizeof digits, "%08x", d);
                out += head + "dword:" + digits + "\n";
            } else if (v.type == REG_BINARY) {
                FormatHex(out, head + "hex:", v.data);
            } else {
                char kind[24];
                std::snprintf(kind, sizeof kind, "hex(%x):", v.type);
                FormatHex(out, head + kind, v.data);
            }
        }
        out += "\n";
    }
    return out;
}

}  // namespace rux
