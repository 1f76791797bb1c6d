// Run-time binding of the USB carrier driver library (RuxDrvUsb.dll).
#pragma once

#include "RuxDrvUsb.h"

class CRuxDrvUsbLoad {
public:
    // Loads the library and binds every entry point; raises RuxExcept 0x80009
    // ("Could not find RuxDrvUsb.dll", "Could not locate <name>() function.").
    // A library that cannot be loaded is first reported in a message box with
    // the system error code; every failure of construction is then shown in a
    // message box before it is raised again.
    CRuxDrvUsbLoad();
    virtual ~CRuxDrvUsbLoad();
    CRuxDrvUsbLoad(const CRuxDrvUsbLoad&) = delete;
    CRuxDrvUsbLoad& operator=(const CRuxDrvUsbLoad&) = delete;

    void Load();
    void Unload();
    bool IsLoaded() const { return m_hModule != nullptr; }

    PFN_RuxUsbOpen RuxUsbOpen = nullptr;
    PFN_RuxUsbClose RuxUsbClose = nullptr;
    PFN_RuxUsbOpenBoard RuxUsbOpenBoard = nullptr;
    PFN_RuxUsbCloseBoard RuxUsbCloseBoard = nullptr;
    PFN_RuxUsbGetBoardCount RuxUsbGetBoardCount = nullptr;
    PFN_RuxUsbGetBoardIndex RuxUsbGetBoardIndex = nullptr;
    PFN_RuxUsbGetBoardInfo RuxUsbGetBoardInfo = nullptr;
    PFN_RuxUsbGetError RuxUsbGetError = nullptr;
    PFN_RuxUsbSetRefreshCallback RuxUsbSetRefreshCallback = nullptr;
    PFN_RuxUsbSetHWStatusCallback RuxUsbSetHWStatusCallback = nullptr;
    PFN_RuxUsbGetDLLVer RuxUsbGetDLLVer = nullptr;

    void* m_hModule = nullptr;
};
