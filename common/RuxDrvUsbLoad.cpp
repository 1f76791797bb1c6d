#include "RuxDrvUsbLoad.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "DynLib.h"
#include "MessageService.h"
#include "RuxExc.h"

namespace {
constexpr const char* kLibrary = "RuxDrvUsb.dll";
constexpr const char* kEntries[] = {
    "RuxUsbOpen",          "RuxUsbClose",        "RuxUsbOpenBoard",          "RuxUsbCloseBoard",
    "RuxUsbGetBoardCount", "RuxUsbGetBoardIndex", "RuxUsbGetBoardInfo",      "RuxUsbGetError",
    "RuxUsbSetRefreshCallback", "RuxUsbSetHWStatusCallback", "RuxUsbGetDLLVer",
};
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
    if (m_hModule) return;
    m_hModule = rux::LoadLibraryByName(kLibrary);
    if (!m_hModule) {
        // The system's own reason first: ENOENT when no file was found, ENOEXEC
        // when one was there but would not load.
        char code[16];
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(rux::LastLibraryErrorCode()));
        rux::ShowMessage(code, nullptr, rux::MB_OK);
        RUX_RAISE_TEXT(RuxErr::RuxDrvUsbLib, (std::string("Could not find ") + kLibrary).c_str());
    }
    void* found[std::size(kEntries)];
    const char* missing = rux::LookUpAll(m_hModule, kEntries, found);
    RuxUsbOpen = reinterpret_cast<PFN_RuxUsbOpen>(found[0]);
    RuxUsbClose = reinterpret_cast<PFN_RuxUsbClose>(found[1]);
    RuxUsbOpenBoard = reinterpret_cast<PFN_RuxUsbOpenBoard>(found[2]);
    RuxUsbCloseBoard = reinterpret_cast<PFN_RuxUsbCloseBoard>(found[3]);
    RuxUsbGetBoardCount = reinterpret_cast<PFN_RuxUsbGetBoardCount>(found[4]);
    RuxUsbGetBoardIndex = reinterpret_cast<PFN_RuxUsbGetBoardIndex>(found[5]);
    RuxUsbGetBoardInfo = reinterpret_cast<PFN_RuxUsbGetBoardInfo>(found[6]);
    RuxUsbGetError = reinterpret_cast<PFN_RuxUsbGetError>(found[7]);
    RuxUsbSetRefreshCallback = reinterpret_cast<PFN_RuxUsbSetRefreshCallback>(found[8]);
    RuxUsbSetHWStatusCallback = reinterpret_cast<PFN_RuxUsbSetHWStatusCallback>(found[9]);
    RuxUsbGetDLLVer = reinterpret_cast<PFN_RuxUsbGetDLLVer>(found[10]);
    if (missing)
        RUX_RAISE_TEXT(RuxErr::RuxDrvUsbLib, (std::string("Could not locate ") + missing + "() function.").c_str());
}

void CRuxDrvUsbLoad::Unload() {
    RuxUsbOpen = nullptr;
    RuxUsbClose = nullptr;
    RuxUsbOpenBoard = nullptr;
    RuxUsbCloseBoard = nullptr;
    RuxUsbGetBoardCount = nullptr;
    RuxUsbGetBoardIndex = nullptr;
    RuxUsbGetBoardInfo = nullptr;
    RuxUsbGetError = nullptr;
    RuxUsbSetRefreshCallback = nullptr;
    RuxUsbSetHWStatusCallback = nullptr;
    RuxUsbGetDLLVer = nullptr;
    rux::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
}
