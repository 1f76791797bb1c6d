/*
 * Helpers for the text of registry files: control-character checks and short message forms,
 * conversions among UTF-8, UTF-16LE and Windows-1252, and the quoting of names and texts. NextUtf8
 * is the UTF-8 decoder: IsUtf8 walks a string with it, and Utf8ToUtf16Le falls back to single
 * bytes where it fails. AppendUtf8 encodes for both the UTF-16LE and the Windows-1252 reader.
 * Quote and ReadQuoted are inverses, so text written by Quote reads back unchanged.
 */
#include "RegText.h"

#include <cstdio>

namespace rux::regtext {

size_t FirstControl(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (IsControl(s[i])) return i;
    return std::string::npos;
}

// The table covers 0x00 to 0x1F and DEL is handled apart, so c must be a character IsControl
// accepts, such as the one FirstControl finds.
std::string ShowControl(char c) {
    static const char* const kNames[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
                                         "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                         "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    const unsigned char u = static_cast<unsigned char>(c);
    return u == 0x7F ? "DEL" : kNames[u];
}

std::string Printable(const std::string& s) {
    std::string out(s);
    for (char& c : out)
        if (IsControl(c)) c = '?';
    return out;
}

std::string Shorten(const std::string& s) {
    constexpr size_t kShown = 60;
    if (s.size() <= kShown) return s;
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut) + "...";
}

size_t CountCharacters(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Picks one to four bytes by range; 0xE9 gives 0xC3 (0xC0 | 0xE9 >> 6) then 0xA9 (0x80 | 0xE9 &
// 0x3F).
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
        // A high surrogate followed by a low one joins it: D83D then DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600 and consumes both units; otherwise it becomes U+FFFD and the next
        // unit is read on its own.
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
    if (extra > 0 && i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
        return false;
    // i moves only on success; on false it still points at the bad byte, which Utf8ToUtf16Le then
    // takes alone.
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

std::string Cp1252ToUtf8(const std::string& s) {
    static const uint16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::string out;
    // Bytes 0x80 to 0x9F go through kHigh; every other byte becomes the code point of equal value.
    for (unsigned char c : s) AppendUtf8(out, (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c);
    return out;
}

std::vector<uint8_t> Utf8ToUtf16Le(const std::string& s) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        if (!NextUtf8(s, i, cp)) {
            cp = static_cast<unsigned char>(s[i]);
            ++i;
        }
        auto put = [&](uint32_t u) {
            out.push_back(uint8_t(u & 0xFF));
            out.push_back(uint8_t(u >> 8));
        };
        // 0x1F600 minus 0x10000 is 0xF600, giving D83D and DE00, each put low byte first.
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

bool ReadQuoted(const std::string& s, size_t& pos, std::string& out) {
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

}  // namespace rux::regtext
