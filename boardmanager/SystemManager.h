// The system of boards: the PCI carriers of RuxDrv, then the USB carriers of
// RuxDrvUsb, each with a board manager made on first use.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CarrierClaim.h"
#include "IFRuxSystem.h"
#include "RuxDrvLoad.h"
#include "RuxDrvUsbLoad.h"

namespace rux::board {

class CSystemManager final : public IFRuxSystem {
public:
    // Throws RuxBoardExc when neither carrier library can be used.
    CSystemManager();
    ~CSystemManager() override;
    CSystemManager(const CSystemManager&) = delete;
    CSystemManager& operator=(const CSystemManager&) = delete;

    int GetBoardCount() override;
    int GetBoards(SystemBoardRecord* out, unsigned capacity) override;
    SystemBoardRecord GetBoard(int index) override;
    RuxBoardManager::IFRuxBoard* OpenBoard(int index) override;

    // "PROGRAM (pid P)" holding carrier index when OpenBoard refused it for that
    // reason; empty otherwise.
    std::string CarrierHolder(int index) const;
    // Why OpenBoard gave null for carrier index the last time it did, other than
    // a holder (a driver's error, a claim that cannot be made); empty otherwise.
    std::string OpenError(int index) const;

    bool UsesPciDriver() const { return m_pci != nullptr; }
    void StartScan() { m_pci->RuxStartScan(); }
    void StopScan() { m_pci->RuxStopScan(); }

private:
    void OpenLibraries();
    void CloseLibraries();
    void ListBoards();
    // Claims a PCI carrier before its board manager is made; false (the holder
    // noted) when another program has it.
    bool ClaimPci(int index);
    std::string WhyUsbRefused(int index) const;

    int m_total = 0;
    std::unique_ptr<CRuxDrvLoad> m_pci;
    std::unique_ptr<CRuxDrvUsbLoad> m_usb;
    std::vector<SystemBoardRecord> m_boards;
    int m_pciCount = 0;
    int m_usbCount = 0;
    // Claims on the PCI carriers opened, by index; released after the board managers.
    std::map<int, std::unique_ptr<rux::CarrierClaim>> m_claims;
    std::map<int, std::string> m_refusedBy;
    std::map<int, std::string> m_openFailed;
};

}  // namespace rux::board
