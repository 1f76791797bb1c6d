/*
 * Finds the carriers on both buses, makes one flash object per carrier on demand, and acts as the
 * host those objects call back into. A background thread runs a scan each time Refresh signals it:
 * it loads the PCI driver, then the USB loader, and adds an empty slot to m_table for every board
 * counted. GetFlash fills a slot later by opening the board and building a CFlash outside m_lock.
 * m_preparingUsb and m_closing let the destructor cut short a USB carrier's reset that a
 * construction is waiting on. m_hwOff remembers power reports per PCI index so that a flash object
 * made afterwards starts in the right state.
 */
#include "System.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "CarrierClaim.h"
#include "Flash.h"
#include "FlashExc.h"
#include "IFHwUsb.h"
#include "RuxDrvLoad.h"
#include "RuxDrvUsbLoad.h"
#include "RuxExc.h"

namespace {
constexpr const char* kUnit = "System";
}

// The thread starts idle; no scan runs until Refresh sets m_evScan.
CSystem::CSystem(ScanStateCallback callback, intptr_t context, int timInfoArg)
    : m_callback(callback), m_context(context), m_timInfoArg(timInfoArg) {
    m_scanThread = std::thread(&CSystem::ScanMain, this);
}

CSystem::~CSystem() {
    // Set first, so that once the current scan returns, the scan thread's wait reports the stop
    // and the join below can finish.
    m_evStop.Set();
    // The scan thread may be inside the program's discovery, waiting for a USB
    // carrier's reset: that wait is ours to end, not to sit out.
    AbandonPreparation();
    if (m_scanThread.joinable()) m_scanThread.join();
    {
        // The driver's status thread must not call into a system that is going away.
        rux::Lock lock(m_lock);
        if (m_drv && m_drv->RuxSetHWStatusCallback) m_drv->RuxSetHWStatusCallback(nullptr, nullptr);
    }
    // Swapped out under the lock and destroyed after it is released, since flash objects call
    // DriverStartScan and DriverStopScan, which take m_lock.
    std::map<int, std::vector<std::unique_ptr<CFlash>>> table;
    {
        rux::Lock lock(m_lock);
        table.swap(m_table);
    }
    // Flash objects first: their workers may still reach the drivers.
    table.clear();
    m_claims.clear();
    if (m_drv) {
        if (m_drv->RuxClose) m_drv->RuxClose();
        m_drv.reset();
    }
    if (m_usb) {
        if (m_usb->RuxUsbClose) m_usb->RuxUsbClose();
        m_usb.reset();
    }
}

void CSystem::AbandonPreparation() {
    // Set before looking, so that a GetFlash that finishes its construction afterwards returns
    // nullptr instead of storing the object.
    m_closing = true;
    std::unique_lock<std::mutex> wait(m_preparedLock);
    for (;;) {
        {
            rux::Lock lock(m_lock);
            if (!m_preparingUsb) return;
            // Again each time: an abort that came before the reset began its wait
            // does not end it.
            m_preparingUsb->Abort();
        }
        // A timed wait: if the notify from GetFlash's prepared step does not come, the loop wakes
        // after 20 ms and aborts again.
        m_prepared.wait_for(wait, std::chrono::milliseconds(20));
    }
}

void CSystem::Refresh() { m_evScan.Set(); }

void CSystem::ScanMain() {
    for (;;) {
        // Index 0 is m_evScan; the stop event or any other result ends the thread.
        int which = rux::WaitAny({&m_evScan, &m_evStop}, rux::kInfinite);
        if (which != 0) return;
        Scan();
    }
}

void CSystem::Scan() {
    {
        rux::Lock lock(m_lock);
        m_scanState = kScanRunning;
    }
    if (m_callback) m_callback(m_context, kScanRunning);

    // Loaders are built outside the lock: the USB loader may show message boxes,
    // and the program must be able to ask for counts meanwhile.
    bool haveDrv;
    {
        rux::Lock lock(m_lock);
        haveDrv = m_drv != nullptr;
    }
    bool bound = true;
    // A driver that fails to load leaves m_drv null, so the next scan tries again; the USB loader
    // is tried only once the PCI driver is bound.
    if (!haveDrv) {
        try {
            auto drv = std::make_unique<CRuxDrvLoad>();
            drv->RuxOpen();
            rux::Lock lock(m_lock);
            m_drv = std::move(drv);
        } catch (const RUXExc&) {
            bound = false;
        }
    }
    if (bound) {
        bool haveUsb;
        {
            rux::Lock lock(m_lock);
            haveUsb = m_usb != nullptr;
        }
        if (!haveUsb) {
            try {
                auto usb = std::make_unique<CRuxDrvUsbLoad>();
                usb->RuxUsbOpen(0);
                rux::Lock lock(m_lock);
                m_usb = std::move(usb);
            } catch (const RUXExc&) {
            }
        }
    }

    {
        rux::Lock lock(m_lock);
        int pci = 0, usb = 0;
        CountsLocked(&pci, &usb);
        // Slots start empty; GetFlash raises 25 for an index that no scan has given a slot.
        for (int i = 0; i < pci; ++i) m_table[kBusPci].emplace_back();
        for (int i = 0; i < usb; ++i) m_table[kBusUsb].emplace_back();
        m_scanState = kScanFinished;
    }
    if (m_callback) m_callback(m_context, kScanFinished);
}

void CSystem::CountsLocked(int* pci, int* usb) {
    *pci = 0;
    *usb = 0;
    // Without the PCI driver both counts stay 0, even if a USB loader is present.
    if (!m_drv) return;
    *pci = m_drv->RuxGetBoardCount();
    if (m_usb) *usb = m_usb->RuxUsbGetBoardCount();
}

void CSystem::GetBoardCount(int* pciCount, int* usbCount) {
    int pci = 0, usb = 0;
    {
        rux::Lock lock(m_lock);
        CountsLocked(&pci, &usb);
    }
    if (pciCount) *pciCount = pci;
    if (usbCount) *usbCount = usb;
}

void CSystem::GetBoardInfo(int bus, int index, char* info, int* size) {
    if (!size) return;
    // A size query: with *size 10 the caller gets 32 back and nothing is written; *size is not
    // changed on success.
    if (*size < 32) {
        *size = 32;
        return;
    }
    if (!info) return;
    // Large enough for either driver's record; the name follows a 32-bit word in both.
    alignas(8) unsigned char record[512] = {};
    rux::Lock lock(m_lock);
    if (bus == kBusPci && m_drv) {
        if (m_drv->RuxGetBoardInfo(index, record) != 0) return;
    } else if (bus == kBusUsb && m_usb) {
        if (m_usb->RuxUsbGetBoardInfo(static_cast<unsigned>(index), reinterpret_cast<UsbBoardInfo*>(record)) != 0)
            return;
    } else {
        return;
    }
    // When the driver call fails, info is left as the caller passed it.
    std::memcpy(info, record + 4, 32);
}

IFFlash* CSystem::GetFlash(int bus, int index) {
    if (bus != kBusPci && bus != kBusUsb) return nullptr;
    // Serialises creations, so that while m_lock is released for the construction a second caller
    // cannot open the same board again.
    std::lock_guard<std::mutex> create(m_createLock);
    void* board = nullptr;
    {
        rux::Lock lock(m_lock);
        if (m_closing) return nullptr;
        auto list = m_table.find(bus);
        if (list != m_table.end() && index >= 0 && static_cast<std::size_t>(index) < list->second.size() &&
            list->second[index])
            return list->second[index].get();
        if (bus == kBusPci) {
            if (!m_drv) return nullptr;
            if (!ClaimPci(index)) return nullptr;
            IFRuxBoard* pci = m_drv->RuxOpenBoard(index);
            if (!pci) return nullptr;
            // Status reports are only wanted once a PCI board is open.
            m_drv->RuxSetHWStatusCallback(&CSystem::HardwareStatus, this);
            board = pci;
        } else {
            if (!m_usb) return nullptr;
            board = m_usb->RuxUsbOpenBoard(static_cast<unsigned>(index));
            if (!board) return nullptr;
            // Recorded so that AbandonPreparation can abort this board's reset.
            m_preparingUsb = static_cast<IFHwUsb*>(board);
        }
    }

    // The board's reset runs while the flash object is made.
    auto prepared = [this] {
        {
            rux::Lock lock(m_lock);
            m_preparingUsb = nullptr;
        }
        std::lock_guard<std::mutex> wake(m_preparedLock);
        m_prepared.notify_all();
    };
    std::unique_ptr<CFlash> flash;
    try {
        flash = std::make_unique<CFlash>(bus, board, index, m_timInfoArg, this);
    } catch (const CExc& e) {
        prepared();
        CExc copy = e;
        throw copy;
    } catch (const std::bad_alloc&) {
        prepared();
        CEXC_RAISE(0x10008, kUnit);
    } catch (...) {
        prepared();
        throw;
    }
    prepared();
    // A carrier whose reset was abandoned serves no program that is closing.
    if (m_closing) return nullptr;

    rux::Lock lock(m_lock);
    auto list = m_table.find(bus);
    if (list == m_table.end()) CEXC_RAISE(24, kUnit);
    if (index < 0 || static_cast<std::size_t>(index) >= list->second.size()) CEXC_RAISE(25, kUnit);
    // An off report that arrived before the flash object existed is applied to it now.
    if (bus == kBusPci && m_hwOff[index]) flash->SetHardwareOn(false);
    list->second[index] = std::move(flash);
    return list->second[index].get();
}

bool CSystem::ClaimPci(int index) {
    // The claim is kept per index and reused while held; the caller holds m_lock.
    std::unique_ptr<rux::CarrierClaim>& claim = m_claims[index];
    if (claim && claim->Held()) return true;
    RuxBoardInfo info{};
    if (m_drv->RuxGetBoardInfo(index, &info) != 0) return false;
    claim = std::make_unique<rux::CarrierClaim>(
        rux::CarrierClaim::PciIdentity(static_cast<int>(info.nType), static_cast<int>(info.nBoardNumber)));
    std::string holder;
    // On refusal, holder names who has the carrier; it is kept so that CarrierHolder can report
    // it.
    if (claim->TakeUnlessHeld(&holder)) {
        m_refusedBy.erase({kBusPci, index});
        return true;
    }
    m_refusedBy[{kBusPci, index}] = holder;
    claim.reset();
    return false;
}

std::string CSystem::CarrierHolder(int bus, int index) {
    rux::Lock lock(m_lock);
    auto found = m_refusedBy.find({bus, index});
    return found == m_refusedBy.end() ? std::string() : found->second;
}

// Reports name the carrier they concern; a carrier switched off must not stop
// the others from being reconfigured, nor may another one's report switch it on.
void CSystem::HardwareStatus(IFRuxHWStatus* status, void* context) {
    auto* self = static_cast<CSystem*>(context);
    if (!self || !status) return;
    const int state = status->GetStatus();
    const int index = status->GetBoardIndex();
    rux::Lock lock(self->m_lock);
    auto list = self->m_table.find(kBusPci);
    CFlash* flash = nullptr;
    if (list != self->m_table.end() && index >= 0 && static_cast<std::size_t>(index) < list->second.size())
        flash = list->second[index].get();
    // Recorded even when no flash object exists yet, so that GetFlash can apply it later.
    bool& off = self->m_hwOff[index];
    if (state == kRuxHWOff) {
        if (flash) flash->SetHardwareOn(false);
        off = true;
    } else if (state == kRuxHWOn && off) {
        if (flash) flash->SetHardwareOn(true);
        off = false;
    }
}

// Called by flash objects around an FPGA reconfiguration; does nothing until the driver is loaded.
void CSystem::DriverStartScan() {
    rux::Lock lock(m_lock);
    if (m_drv && m_drv->RuxStartScan) m_drv->RuxStartScan();
}

void CSystem::DriverStopScan() {
    rux::Lock lock(m_lock);
    if (m_drv && m_drv->RuxStopScan) m_drv->RuxStopScan();
}

RUX_EXTERN_C IFSystem* RuxFFManagerOpen(ScanStateCallback callback, intptr_t context, int timInfoArg) {
    try {
        // Any exception from the constructor, including from starting the scan thread, turns into
        // nullptr.
        return new CSystem(callback, context, timInfoArg);
    } catch (...) {
        return nullptr;
    }
}

RUX_EXTERN_C void RuxFFManagerClose(IFSystem* system) { delete system; }

RUX_EXTERN_C int RuxFFManagerCarrierHolder(IFSystem* system, int bus, int index, char* text, int size) {
    auto* own = dynamic_cast<CSystem*>(system);
    if (own == nullptr) return 0;
    const std::string holder = own->CarrierHolder(bus, index);
    if (holder.empty()) return 0;
    if (text != nullptr && size > 0) {
        // Truncated to size - 1 and terminated: a holder "abcdef" with size 4 gives "abc" and
        // still returns 1.
        const std::size_t n = std::min(holder.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(text, holder.data(), n);
        text[n] = '\0';
    }
    return 1;
}
