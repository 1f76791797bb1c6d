/*
 * Maps the flash manager's numeric error codes to texts, and builds and throws a CExc carrying a
 * code, the unit and line it came from and an optional formatted detail. GetErrorText and
 * FlashErrorText share one lookup, so a code added to the table gets its text in both.
 */
#include "FlashExc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Codes in the table are unique, so the first match found is the only one.
struct ErrorText {
    uint32_t code;
    const char* text;
};

// The manager's own code space; gaps (18, 42, 44, 0x10009-0x1000F) have no text.
constexpr ErrorText kFlashErrorTable[] = {
    {1, "No block signature"},
    {2, "Not a valid block"},
    {3, "Could not create block"},
    {4, "Could not find block"},
    {5, "No Korvella boot section found"},
    {6, "Unknown TIM type"},
    {7, "Invalid parameter"},
    {8, "No Tim selected"},
    {9, "Not enough flash space"},
    {10, "No filename"},
    {11, "Could not open the file"},
    {12, "File size not a factor of four"},
    {13, "Could not read file"},
    {14, "Application was build without \\ROM flag"},
    {15, "Application was not build standalone"},
    {16, "File not executable"},
    {17, "Could not allocate section"},
    {19, "Could not open obj file"},
    {20, "Index out of range"},
    {21, "Buffer too small"},
    {22, "Wrong processor family"},
    {23, "Wrong processor sub-family"},
    {24, "Board not found"},
    {25, "Processor not found"},
    {26, "Section not found"},
    {27, "This processor does not have access to the flash"},
    {28, "User block verify failed"},
    {29, "Bad hex digit"},
    {30, "Bad hex character"},
    {31, "End of file"},
    {32, "Record start with unexpected characterd"},
    {33, "Bad record length"},
    {34, "Record out of sequence"},
    {35, "Checksum error"},
    {36, "Record size not a factor of four"},
    {37, "Missing record header"},
    {38, "Could not get the data size"},
    {39, "Could not find a suitable .sbf file"},
    {40, "Wrong optional header size for coff file"},
    {41, "Coff optional header not found"},
    {43, "Bitstreams path entry not found"},
    {45, "This Radaviv app file format is not supported.\nRebuild your application with V3.0 or above"},
    {0x10003, "Could not locate Cmdreg"},
    {0x10004, "No symbol (Readfile)"},
    {0x10005, "Could not open readfile"},
    {0x10006, "Could not create temp file"},
    {0x10007, "No transfer buffer"},
    {0x10008, "Could not allocate memory"},
    {0x10010, "Not a valid init block"},
    {0x10011, "RuxTimInfo library exception occured"},
    {0x10012, "Could not initialise RuxTimInfo library"},
    {0x10013, "Value not found in TIM file"},
};

}  // namespace

// A linear scan of fifty-two entries; a code in a gap or outside the table, 0 included, yields
// "Unknown error".
const char* FlashErrorText(uint32_t code) {
    for (const auto& entry : kFlashErrorTable)
        if (entry.code == code) return entry.text;
    return "Unknown error";
}

// nError is looked up on each call, so the text follows any later change to the code.
const char* CExc::GetErrorText() { return FlashErrorText(nError); }

CExc::~CExc() = default;

void RaiseCExc(uint32_t code, const char* unit, int line, const char* detailFormat, ...) {
    CExc e;
    e.nError = code;
    e.nLine = line;
    // Copied through a format so a unit longer than szFile is cut to fit and ends in a NUL; a null
    // unit is stored as empty.
    std::snprintf(e.szFile, sizeof e.szFile, "%s", unit ? unit : "");
    // Without a format the message field keeps whatever a default CExc holds.
    if (detailFormat != nullptr) {
        va_list args;
        va_start(args, detailFormat);
        // The detail is formatted with the caller's arguments and cut to szMessage's size.
        std::vsnprintf(e.szMessage, sizeof e.szMessage, detailFormat, args);
        va_end(args);
    }
    // Thrown by value, so callers catch a CExc, not a pointer.
    throw e;
}
