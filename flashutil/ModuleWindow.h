// What the pages and the block dialog see of the main window: the module chosen
// in the tree, the module descriptions, and the few things they may start. The
// main window implements it; only the main window knows its pages and dialogs.
#pragma once

#include <string>

class IFTimInfo;
struct TimEntry;

class IModuleWindow {
public:
    // The module selected in the tree, or null.
    virtual TimEntry* CurrentTim() const = 0;
    virtual IFTimInfo* TimInfo() const = 0;
    // Analyses the current module's flash again as the named module type.
    virtual void SelectBoardType(const std::string& moduleName) = 0;
    // Erases the current module's flash (safe: all but the default bitstream).
    virtual void StartErase(bool safe) = 0;
    // The module's notifications reach the window again; a page that changes
    // several blocks one by one silences them meanwhile.
    virtual void ListenTo(TimEntry* tim) = 0;

protected:
    ~IModuleWindow() = default;
};
