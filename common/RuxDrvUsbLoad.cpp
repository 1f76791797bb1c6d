/*
 * Loads RuxDrvUsb.dll and binds its eleven USB entry points to the loader's members in kEntries
 * order. Unlike the other loaders, it passes ShowLoadError to LoadAndBind. When construction
 * throws a RUXExc, it shows that exception's message before unloading and rethrowing. Unload nulls
 * every pointer, then frees and clears the handle, and the destructor calls it as well.
 */
#include "RuxDrvUsbLoad.h"

#include <cstdio>
#include <iterator>

#include "LibraryLoad.h"
#include "MessageService.h"

namespace {
constexpr const char* kLibrary = "RuxDrvUsb.dll";
constexpr const char* kEntries[] = {
    "RuxUsbOpen",          "RuxUsbClose",        "RuxUsbOpenBoard",          "RuxUsbCloseBoard",
    "RuxUsbGetBoardCount", "RuxUsbGetBoardIndex", "RuxUsbGetBoardInfo",      "RuxUsbGetError",
    "RuxUsbSetRefreshCallback", "RuxUsbSetHWStatusCallback", "RuxUsbGetDLLVer",
};

// In table order; all null unbinds.
void Bind(CRuxDrvUsbLoad& l, void* const* e) {
    l.RuxUsbOpen = reinterpret_cast<PFN_RuxUsbOpen>(e[0]);
    l.RuxUsbClose = reinterpret_cast<PFN_RuxUsbClose>(e[1]);
    l.RuxUsbOpenBoard = reinterpret_cast<PFN_RuxUsbOpenBoard>(e[2]);
    l.RuxUsbCloseBoard = reinterpret_cast<PFN_RuxUsbCloseBoard>(e[3]);
    l.RuxUsbGetBoardCount = reinterpret_cast<PFN_RuxUsbGetBoardCount>(e[4]);
    l.RuxUsbGetBoardIndex = reinterpret_cast<PFN_RuxUsbGetBoardIndex>(e[5]);
    l.RuxUsbGetBoardInfo = reinterpret_cast<PFN_RuxUsbGetBoardInfo>(e[6]);
    l.RuxUsbGetError = reinterpret_cast<PFN_RuxUsbGetError>(e[7]);
    l.RuxUsbSetRefreshCallback = reinterpret_cast<PFN_RuxUsbSetRefreshCallback>(e[8]);
    l.RuxUsbSetHWStatusCallback = reinterpret_cast<PFN_RuxUsbSetHWStatusCallback>(e[9]);
    l.RuxUsbGetDLLVer = reinterpret_cast<PFN_RuxUsbGetDLLVer>(e[10]);
}

// The system's own reason first: ENOENT when no file was found, ENOEXEC when
// one was there but would not load.
void ShowLoadError() {
    char code[16];
    // Printed as bare hex. A 32-bit code needs at most eight digits, so 16 bytes hold it with its
    // terminator.
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(rux::LastLibraryErrorCode()));
    // Only the code is shown, with no caption and a single OK button.
    rux::ShowMessage(code, nullptr, rux::MB_OK);
}
}  // namespace

CRuxDrvUsbLoad::CRuxDrvUsbLoad() {
    try {
        Load();
    } catch (RUXExc& e) {
        rux::ShowMessage(e.szMessage, nullptr, rux::MB_OK);
        // No object is left to own a library that lacks an entry point.
        Unload();
        throw;
    }
}

CRuxDrvUsbLoad::~CRuxDrvUsbLoad() { Unload(); }

void CRuxDrvUsbLoad::Load() {
    rux::LoadAndBind(m_hModule, kLibrary, kEntries, RuxErr::RuxDrvUsbLib, [this](void* const* e) { Bind(*this, e); },
                     ShowLoadError, __FILE__, __LINE__);
}

void CRuxDrvUsbLoad::Unload() {
    // One null per entry name, so Bind clears all eleven members.
    void* const none[std::size(kEntries)] = {};
    Bind(*this, none);
    rux::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
}
