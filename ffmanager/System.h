// CSystem: discovery of the carriers on both buses and their flash objects.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Event.h"
#include "FlashHost.h"
#include "IFSystem.h"

class CFlash;
class CRuxDrvLoad;
namespace rux {
class CarrierClaim;
}
class CRuxDrvUsbLoad;
class IFRuxHWStatus;
class IFHwUsb;

class CSystem : public IFSystem, public ffm::FlashHost {
public:
    CSystem(ScanStateCallback callback, intptr_t context, int timInfoArg);
    ~CSystem() override;

    void Refresh() override;
    void GetBoardCount(int* pciCount, int* usbCount) override;
    void GetBoardInfo(int bus, int index, char* info, int* size) override;
    void Reserved5(int32_t, int32_t) override {}
    void Reserved6(int32_t, int32_t, int32_t, int32_t) override {}
    IFFlash* GetFlash(int bus, int index) override;

    // The program holding a carrier whose flash object was refused for that
    // reason ("PROGRAM (pid P)"); empty when it was not refused so.
    std::string CarrierHolder(int bus, int index);

    // Around an FPGA reconfiguration; nothing without the PCI driver library.
    void DriverStartScan() override;
    void DriverStopScan() override;

private:
    void ScanMain();
    void Scan();
    void CountsLocked(int* pci, int* usb);
    static void HardwareStatus(IFRuxHWStatus* status, void* context);
    // Claims a PCI carrier for this process before its flash object is made;
    // false (and the holder noted) when another program has it.
    bool ClaimPci(int index);

    std::unique_ptr<CRuxDrvLoad> m_drv;
    std::unique_ptr<CRuxDrvUsbLoad> m_usb;
    rux::Event m_evScan, m_evStop;
    std::thread m_scanThread;
    ScanStateCallback m_callback;
    intptr_t m_context;
    int m_timInfoArg;
    int m_scanState = 0;
    // PCI carriers reported switched off, by driver index; each latch is cleared by
    // its own carrier's reports only.
    std::map<int, bool> m_hwOff;
    // bus -> one slot per carrier found, empty until its flash object is asked for
    std::map<int, std::vector<std::unique_ptr<CFlash>>> m_table;
    // The claims on the PCI carriers this system writes to, by driver index; they
    // outlive the flash objects, whose workers may still be writing.
    std::map<int, std::unique_ptr<rux::CarrierClaim>> m_claims;
    std::map<std::pair<int, int>, std::string> m_refusedBy;
    rux::CriticalSection m_lock;
    // Building a flash object reads its table: done outside the table lock, one
    // at a time, so a slot is never filled twice.
    std::mutex m_createLock;
    // Set when the system closes: no flash object is made any more, and the USB
    // board whose reset is under way (m_preparingUsb, under m_lock) is told to
    // give up waiting for its module.
    std::atomic<bool> m_closing{false};
    IFHwUsb* m_preparingUsb = nullptr;
    std::mutex m_preparedLock;
    std::condition_variable m_prepared;
    void AbandonPreparation();
};
