// The program's texts and small rules that do not depend on any window: how a
// block shows in the list, the size texts, the exception text, the progress
// arithmetic, the splash layout, and the name rules of the modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IFFlash.h"

namespace flashutil {

// printf into a std::string; every caller passes a literal format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- module name rules (exact, case-sensitive) ----
bool IsProtectedDefaultModel(const std::string& name);
bool IsReconfigurableModel(const std::string& name);
bool IsUsbNamedModel(const std::string& name);
bool IsUsbCapableName(const std::string& name);

// Name of a module found on a bus: "Korvella " is dropped, and on USB the models
// that also exist for PCI get " (USB)". usbNamed tells whether the suffix was added.
std::string ModuleDisplayName(const std::string& boardName, bool usb, bool* usbNamed);

// ---- block list ----
constexpr int kBlockColumns = 12;
extern const char* const kBlockHeadings[kBlockColumns];
extern const int kBlockColumnWidths[kBlockColumns];

// The twelve column texts of row `row`; readOnly selects "R" for the R/W column.
std::vector<std::string> BlockColumnTexts(int row, const FlashBlockInfo& info, bool readOnly);

// A block may be the reconfiguration source only at the start of one of the eight
// 8 MiB slots the FPGA can be configured from.
bool IsReconfigureAddress(uint32_t address);

// Position given to a new block: the first block of an empty flash is always 0;
// otherwise a blank position (-1) follows the largest one, except in User mode.
int ChooseAddPosition(int entered, int addressMode, const std::vector<int>& positions);

// Manager indexes for deleting the selected rows: every deletion moves the later
// rows up by one, so each row is reduced by the number of selected rows before it.
std::vector<int> DeleteIndexes(std::vector<int> selectedRows);

// The block at `row` is read-only: the default bitstream of a protected model in safe mode.
bool IsProtectedRow(int row, const std::vector<int>& positions, const std::string& moduleName,
                    bool safeMode);

// ---- advanced page ----
std::string SizeText(uint32_t bytes);
struct UsageTexts {
    std::string size, used, unused, percent;
    bool hasPercent = false;
    uint32_t percentValue = 0;
};
UsageTexts MakeUsageTexts(uint32_t flashSize, uint32_t usedBytes);

// ---- progress of a write run ----
// 0 when nothing is being written.
uint32_t WriteRunPercent(uint32_t writeTotal, uint32_t writeDone, bool haveCurrent,
                         uint32_t currentProgress);

// ---- exception box ----
std::string ExceptionText(const char* errorText, const char* message, int line, const char* file);

// ---- splash ----
struct Rect {
    int left, top, width, height;
};
struct SplashLayout {
    int width, height;
    Rect picture, legend, status;
};
// h: one text line; legendWidth, statusWidth: the two texts measured in the window's font.
SplashLayout ComputeSplashLayout(int pictureWidth, int pictureHeight, int legendWidth,
                                 int statusWidth, int h);

// ---- block edit dialog ----
// Folder in which the data file chooser starts, from block 0's file name: the
// part before its last "." and then before the last separator of that.
std::string FolderOfBlockFile(const std::string& fileName);

}  // namespace flashutil
