/*
 * Holds the window-free rules and texts behind the module list, the block table, the advanced
 * page's usage figures, write progress, the exception box, the splash layout and the block
 * dialog's start folder. Each function computes its result from its arguments alone, sharing only
 * Format for number-to-text work and one exact-match helper for the model name lists. The block
 * list takes its headings, widths and per-row texts from here, so all three must stay twelve
 * entries long and in the same column order.
 */
#include "Presentation.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FixedText.h"

namespace flashutil {

// Formats into a 256-byte stack buffer first; vsnprintf reports the full length it needed, so only
// longer texts cost a heap allocation and a second pass. A negative result (encoding error) yields
// an empty string.
std::string Format(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args, so the second pass needs its own copy; both lists are
    // ended on every return path.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        // One extra byte for the terminating null vsnprintf writes, trimmed off again afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

namespace {

// Plain == on std::string: exact and case-sensitive, so "rux200" or "RUX200 " do not match.
bool InSet(const std::string& name, std::initializer_list<const char*> set) {
    for (const char* s : set)
        if (name == s) return true;
    return false;
}

}  // namespace

bool IsProtectedDefaultModel(const std::string& name) {
    return InSet(name, {"RUX402", "RUX412", "RUX400", "RUX400 (USB)", "RUX459", "RUX200",
                        "RUX200 (USB)", "RUX205", "RUX205 (USB)"});
}

bool IsReconfigurableModel(const std::string& name) {
    return InSet(name, {"RUX402", "RUX412", "RUX400", "RUX459", "RUX200", "RUX205"});
}

bool IsUsbNamedModel(const std::string& name) {
    return InSet(name, {"RUX400", "RUX200", "RUX201", "RUX205"});
}

bool IsUsbCapableName(const std::string& name) {
    return InSet(name, {"RUX400", "RUX200", "RUX205", "RUX201", "RUX402", "RUX412", "RUX459"});
}

std::string ModuleDisplayName(const std::string& boardName, bool usb, bool* usbNamed) {
    if (usbNamed) *usbNamed = false;
    // Off USB the board name is returned untouched, prefix included.
    if (!usb) return boardName;
    static const std::string prefix = "Korvella ";
    // Example: "Korvella RUX200" on USB becomes "RUX200", then "RUX200 (USB)" with usbNamed set;
    // "Korvella RUX402" becomes just "RUX402".
    std::string name = boardName.compare(0, prefix.size(), prefix) == 0 ? boardName.substr(prefix.size())
                                                                        : boardName;
    if (IsUsbNamedModel(name)) {
        name += " (USB)";
        if (usbNamed) *usbNamed = true;
    }
    return name;
}

const char* const kBlockHeadings[kBlockColumns] = {
    "Index",   "File Name", "Type",    "Position", "Address", "Address Mode",
    "Bytes",   "Bytes in Flash", "Version", "Date", "R/W",     "Comment"};
const int kBlockColumnWidths[kBlockColumns] = {40, 180, 70, 50, 70, 80, 70, 80, 50, 130, 40, 180};

std::vector<std::string> BlockColumnTexts(int row, const FlashBlockInfo& info, bool readOnly) {
    // Mode 1 and 2 have names; every other value, including out-of-range ones, shows as basic.
    const char* mode = info.nAddrMode == 1 ? "optimized" : info.nAddrMode == 2 ? "user" : "basic";
    const FlashDate& d = info.stDate;
    return {
        Format("%d", row),
        rux::FixedText(info.szFileName, sizeof info.szFileName),
        info.nType == 0 ? "Bitstream" : "Other",
        info.nPosition == -1 ? std::string("N/A") : Format("%d", info.nPosition),
        Format("0x%X", info.nAddress),
        mode,
        Format("0x%X", info.nByteCount),
        Format("0x%X", info.nLastOffset),
        Format("%d.%d", info.nVerMajor, info.nVerMinor),
        Format("%02d\\%02d\\%02d %02d:%02d:%02d", d.wDay, d.wMonth, d.wYear, d.wHour, d.wMinute,
               d.wSecond),
        readOnly ? "R" : "R/W",
        rux::FixedText(info.szComment, sizeof info.szComment),
    };
}

bool IsReconfigureAddress(uint32_t address) {
    // Example: 0x800000 and 0x3800000 qualify, 0x800100 is not on a slot start, and 0x4000000 lies
    // past the eighth slot.
    return address < 0x4000000u && address % 0x800000u == 0;
}

int ChooseAddPosition(int entered, int addressMode, const std::vector<int>& positions) {
    if (positions.empty()) return 0;
    // Example: positions {0, 2, 5} with -1 entered in mode 0 give 6; in mode 2 the -1 is returned
    // as entered.
    if (entered == -1 && addressMode != 2)
        return *std::max_element(positions.begin(), positions.end()) + 1;
    return entered;
}

std::vector<int> DeleteIndexes(std::vector<int> selectedRows) {
    // Sorting first makes the subtraction count only rows above. Example: {5, 2, 3} sorts to {2,
    // 3, 5} and becomes {2, 2, 3}, each index valid once the earlier deletions are done.
    std::sort(selectedRows.begin(), selectedRows.end());
    for (size_t k = 0; k < selectedRows.size(); ++k) selectedRows[k] -= static_cast<int>(k);
    return selectedRows;
}

bool IsProtectedRow(int row, const std::vector<int>& positions, const std::string& moduleName,
                    bool safeMode) {
    if (row < 0 || positions.empty() || !safeMode || !IsProtectedDefaultModel(moduleName)) return false;
    // A row counts as protected when its position is 0, and also when it lies beyond the positions
    // list.
    return static_cast<size_t>(row) >= positions.size() || positions[static_cast<size_t>(row)] == 0;
}

std::string SizeText(uint32_t bytes) {
    // Example: 1536 bytes gives "1.5KB", 3145728 gives "3.0MB", 1000 gives "1000B".
    if (bytes >= 0x100000u) return Format("%.1fMB", static_cast<double>(bytes) / 1048576.0);
    if (bytes >= 1024u) return Format("%.1fKB", static_cast<double>(bytes) / 1024.0);
    return Format("%dB", static_cast<int>(bytes));
}

UsageTexts MakeUsageTexts(uint32_t size, uint32_t used) {
    UsageTexts t;
    // Before a module type is chosen the manager knows the table's bytes but not
    // the flash size; the difference would wrap round to almost 4 GB free.
    uint32_t unused = used > size ? 0 : size - used;
    t.size = Format("The flash provides %s (%d bytes)", SizeText(size).c_str(), static_cast<int>(size));
    t.used = Format("%s (%d bytes) have been used", SizeText(used).c_str(), static_cast<int>(used));
    t.unused = Format("%s (%d bytes) are unused", SizeText(unused).c_str(), static_cast<int>(unused));
    // A zero size leaves hasPercent false, so no division by zero happens.
    if (size != 0) {
        t.hasPercent = true;
        // In 64 bits: a 64 MiB flash more than two-thirds full overflows 32.
        t.percentValue = static_cast<uint32_t>(uint64_t{used} * 100u / size);
        t.percent = Format("%d%% of the flash is used", static_cast<int>(t.percentValue));
    }
    return t;
}

uint32_t WriteRunPercent(uint32_t writeTotal, uint32_t writeDone, bool haveCurrent,
                         uint32_t currentProgress) {
    if (writeTotal == 0 || !haveCurrent) return 0;
    // Each finished module adds its share of 100 and the running modules' summed progress is
    // spread over the same count. Example: 2 modules, 1 done, 80 in progress gives 50 + 40 = 90.
    return (100u / writeTotal) * writeDone + currentProgress / writeTotal;
}

std::string ExceptionText(const char* errorText, const char* message, int line, const char* file) {
    std::string unit = file ? file : "";
    // Both separators are searched so the unit name loses its folder whichever style the path
    // uses.
    size_t slash = unit.find_last_of("\\/");
    if (slash != std::string::npos) unit = unit.substr(slash + 1);
    const char* err = errorText ? errorText : "";
    // A null or empty message gives the shorter text without the parenthesised part.
    if (message && *message)
        return Format("The following exception occured:\n\n%s (%s)\n\nDetails: line %d in %s.", err, message,
                      line, unit.c_str());
    return Format("The following exception occured:\n\n%s\n\nDetails: line %d in %s.", err, line,
                  unit.c_str());
}

SplashLayout ComputeSplashLayout(int pictureWidth, int pictureHeight, int legendWidth, int statusWidth,
                                 int h) {
    SplashLayout l{};
    // Example: picture 100 high, h = 10: legend at top 160, status from 175 to 185, window 190
    // high.
    l.width = std::max(legendWidth, statusWidth) + 50;
    l.height = pictureHeight + 50 + 4 * h;
    l.picture = {(l.width - pictureWidth) / 2, 50, pictureWidth, pictureHeight};
    l.legend = {(l.width - legendWidth) / 2, 50 + pictureHeight + h, legendWidth, h};
    int statusTop = 50 + pictureHeight + static_cast<int>(2.5 * h);
    int statusBottom = 50 + pictureHeight + static_cast<int>(3.5 * h);
    l.status = {(l.width - statusWidth) / 2, statusTop, statusWidth, statusBottom - statusTop};
    return l;
}

std::string FolderOfBlockFile(const std::string& fileName) {
    // Taken straight from the last separator: cutting at the last "." first would
    // lose the folder of a file without extension inside a dotted folder name.
    size_t sep = fileName.find_last_of("/\\");
    // A name with no separator gives an empty folder.
    if (sep == std::string::npos) return std::string();
    return fileName.substr(0, sep);
}

}  // namespace flashutil
