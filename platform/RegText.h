// Text handling of the registry file: names that compare without regard to
// case, the encodings a .reg file may come in (UTF-16LE, UTF-8, the old
// Windows-1252 code page), the quoting of names and texts, and the short forms
// of names that messages show. Shared by the key/value model and the file format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rux::regtext {

// The small ones are inline: the parser calls them for every line of a big file.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

inline bool StartsWithNoCase(const std::string& text, const std::string& head) {
    if (text.size() < head.size()) return false;
    for (size_t i = 0; i < head.size(); ++i)
        if (Lower(text[i]) != Lower(head[i])) return false;
    return true;
}

inline std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Lower-case ASCII copy: the key of the hashed lookups, matching SameName.
inline std::string Fold(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

inline bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Position of the first control character, npos when there is none.
size_t FirstControl(const std::string& s);
// The name of a control character ("TAB", "DEL").
std::string ShowControl(char c);
// A name as it can be shown in one line of a message: control characters as '?'.
std::string Printable(const std::string& s);
// A name cut for a message; the cut never splits a UTF-8 sequence.
std::string Shorten(const std::string& s);
// Characters, not bytes: a UTF-8 continuation byte does not count.
size_t CountCharacters(const std::string& s);

void AppendUtf8(std::string& out, uint32_t cp);
// Unpaired surrogates become U+FFFD; an odd last byte is dropped.
std::string Utf16LeToUtf8(const uint8_t* p, size_t n);
// Decodes one UTF-8 sequence at s[i] and moves i past it; false when it is not
// valid UTF-8 (overlong forms and surrogates included).
bool NextUtf8(const std::string& s, size_t& i, uint32_t& cp);
bool IsUtf8(const std::string& s);
// Files exported by an older Windows in the "ANSI" code page are Windows-1252.
std::string Cp1252ToUtf8(const std::string& s);
// Bytes that are not UTF-8 are taken one by one as code points.
std::vector<uint8_t> Utf8ToUtf16Le(const std::string& s);

// Reads a quoted text starting at s[pos] == '"' and moves pos past its closing
// quote; false when it is not closed. Only \\ and \" are escapes; a backslash
// before anything else stands for itself.
bool ReadQuoted(const std::string& s, size_t& pos, std::string& out);
std::string Quote(const std::string& text);

}  // namespace rux::regtext
