/*
 * Turns an ImageListing, filled elsewhere, into text in one of two forms: PrintListing writes
 * aligned columns for people, and PrintListingJson writes one JSON object with a table header and
 * a blocks array. Both use the same helpers for hex, version, type, mode and date text, and both
 * show the per-block damage flags. Text fields from the flash go through FixedText, which keeps
 * each read within its field's size. In JSON they also pass through JsonString, so any bytes still
 * give valid JSON. Without a table, both forms stop after the image facts.
 */
#include "Listing.h"

#include <cstdio>
#include <cstring>

#include "FixedText.h"

namespace ruxflash {

namespace {

// Width is the minimum number of zero-padded digits, so Hex(0x1F, 5) gives "0x0001F". The 16-byte
// buffer holds "0x", all eight digits of a uint32_t and the terminator.
std::string Hex(uint32_t value, int width = 8) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

// Decimal major and minor, so 3 and 12 give "3.12".
std::string Version(const FlashBlockEntry& e) {
    return std::to_string(e.nVerMajor) + "." + std::to_string(e.nVerMinor);
}

// A negative position shows as "-" in the text table; JSON prints the raw number.
std::string Position(int32_t position) { return position < 0 ? "-" : std::to_string(position); }

// Length of the well-formed UTF-8 sequence at text[at], 0 when there is none.
size_t Utf8Sequence(const std::string& text, size_t at) {
    // Bytes are read as unsigned so that comparisons with 0x80 and above work where char is
    // signed.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t min = 0;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above only code points
    // past U+10FFFF, so they and any continuation byte start no sequence. `min` is the smallest
    // code point each length may carry.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000;
    else return 0;
    // A sequence cut off by the end of the text counts as none.
    if (at + length > text.size()) return 0;
    // Keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three and 0x07
    // for four.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For example, C3 A9 gives (0x03 << 6) | 0x29 =
        // 0xE9, which is at least 0x80, so its length 2 stands.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF (F4 90 80
    // 80 gives 0x110000) and UTF-16 surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

// Texts from the flash are whatever bytes a writer left there: well-formed UTF-8
// passes, any other byte is taken as the Latin-1 character of that value, so the
// output is always valid JSON.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c >= 0x80) {
                    // A valid sequence is copied whole; the loop's own ++i steps past its last
                    // byte.
                    if (const size_t n = Utf8Sequence(text, i)) {
                        out.append(text, i, n);
                        i += n - 1;
                        break;
                    }
                }
                if (c < 0x20 || c >= 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Any nonzero type value counts as data; JSON also prints the raw value as typeValue.
const char* TypeName(int32_t type) { return type == 0 ? "bitstream" : "data"; }

const char* ModeName(int32_t mode) {
    switch (mode) {
        case AddrModeOptimized: return "optimized";
        case AddrModeUser: return "user";
        default: return "basic";  // any other stored value places like basic
    }
}

// Fields are zero-padded, so a zeroed date entry reads 0000-00-00 00:00:00.
std::string DateText(const FlashDate& d) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{d.wYear}, unsigned{d.wMonth},
                  unsigned{d.wDay}, unsigned{d.wHour}, unsigned{d.wMinute}, unsigned{d.wSecond});
    return text;
}

void PrintListing(std::ostream& out, const ImageListing& l) {
    // KiB is whole by integer division. The sector count is the device's geometry, which may
    // differ from the header's own count shown below.
    out << "Image:        " << l.image << " (" << l.imageBytes / 1024 << " KiB, " << l.sectorCount
        << " sectors of " << Hex(kFlashSectorSize, 5) << ")\n";
    if (!l.hasTable) {
        out << "Table:        no table\n";
        return;
    }
    const FlashTableHeader& h = l.header;
    out << "Table:        format " << h.nFormat << ", magic " << Hex(h.nMagic) << "\n"
        << "Geometry:     " << h.nSectorCount << " sectors of " << Hex(h.nSectorSize, 5) << "\n"
        << "Module type:  " << h.nModuleType << "\n"
        << "First entry:  " << Hex(h.nFirstEntry) << "\n"
        << "Entries:      " << h.nEntryCount << "\n";
    // A table with no blocks prints no column heading.
    if (l.blocks.empty()) return;
    char line[256];
    // The ten-wide address, last-offset and checksum columns fit "0x" plus eight digits.
    std::snprintf(line, sizeof line, "\n%-4s %-9s %-10s %-9s %10s %-10s %-10s %-7s %-19s\n", "POS", "TYPE",
                  "ADDRESS", "MODE", "BYTES", "LAST", "CHECKSUM", "VERSION", "DATE");
    out << line;
    for (size_t i = 0; i < l.blocks.size(); ++i) {
        const FlashBlockEntry& e = l.blocks[i];
        std::snprintf(line, sizeof line, "%-4s %-9s %-10s %-9s %10u %-10s %-10s %-7s %-19s\n",
                      Position(e.nPosition).c_str(), TypeName(e.nType), Hex(e.nAddress).c_str(),
                      ModeName(e.nAddrMode), e.nByteCount, Hex(e.nLastOffset).c_str(), Hex(e.nCrc).c_str(),
                      Version(e).c_str(), DateText(e.stDate).c_str());
        out << line;
        // An empty comment gets no line, but the file line is always printed.
        const std::string comment = rux::FixedText(e.szComment, sizeof e.szComment);
        if (!comment.empty()) out << "     comment: " << comment << "\n";
        out << "     file:    " << rux::FixedText(e.szFileName, sizeof e.szFileName) << "\n";
        // The damage flags may be fewer than the blocks; a block without a flag counts as sound.
        if (i < l.damaged.size() && l.damaged[i])
            out << "     DAMAGED: its data in the flash fails its checksum; erase the block and program it again\n";
    }
}

void PrintListingJson(std::ostream& out, const ImageListing& l) {
    out << "{\n  \"image\": " << JsonString(l.image) << ",\n  \"imageBytes\": " << l.imageBytes
        << ",\n  \"sectorCount\": " << l.sectorCount << ",\n  \"table\": ";
    // Without a table, "table" is null and "blocks" is an empty array, so scripts always find both
    // keys.
    if (!l.hasTable) {
        out << "null,\n  \"blocks\": []\n}\n";
        return;
    }
    const FlashTableHeader& h = l.header;
    out << "{\"format\": " << h.nFormat << ", \"magic\": \"" << Hex(h.nMagic) << "\", \"sectorSize\": "
        << h.nSectorSize << ", \"sectorCount\": " << h.nSectorCount << ", \"moduleType\": " << h.nModuleType
        << ", \"firstEntry\": \"" << Hex(h.nFirstEntry) << "\", \"entryCount\": " << h.nEntryCount
        << "},\n  \"blocks\": [";
    // Each block is preceded by the separator, which becomes ",\n" after the first, so no trailing
    // comma appears.
    const char* separator = "\n";
    for (size_t i = 0; i < l.blocks.size(); ++i) {
        const FlashBlockEntry& e = l.blocks[i];
        out << separator << "    {\"position\": " << e.nPosition << ", \"type\": \"" << TypeName(e.nType)
            << "\", \"typeValue\": " << e.nType << ", \"address\": \"" << Hex(e.nAddress) << "\", \"mode\": \""
            << ModeName(e.nAddrMode) << "\", \"bytes\": " << e.nByteCount << ", \"lastOffset\": \""
            << Hex(e.nLastOffset) << "\", \"checksum\": \"" << Hex(e.nCrc) << "\", \"version\": \"" << Version(e)
            << "\", \"date\": \"" << DateText(e.stDate) << "\", \"comment\": "
            << JsonString(rux::FixedText(e.szComment, sizeof e.szComment))
            << ", \"file\": " << JsonString(rux::FixedText(e.szFileName, sizeof e.szFileName))
            << ", \"damaged\": " << (i < l.damaged.size() && l.damaged[i] ? "true" : "false") << "}";
        separator = ",\n";
    }
    // An empty array closes as "[]" on the same line.
    out << (l.blocks.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace ruxflash
