#include "FactoryUsb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <exception>

#include "CarrierIds.h"
#include "FirmwarePaths.h"
#include "FixedText.h"
#include "RuxExc.h"
#include "UsbBackend.h"
#include "UsbFlash.h"

namespace rux::usb {
namespace {
constexpr int kListSettleMs = 500;
constexpr intptr_t kNoWindow = -1;

}  // namespace

int UsbBoardType(int vendorId, int productId) {
    // Any device of the controller's maker counts as a carrier without firmware,
    // as it did before the table named the boot loader's product.
    if (vendorId == kControllerVendorId) return 1;
    const CarrierId* id = FindCarrierId(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId));
    return id ? id->type : 0;
}

const char* UsbErrorText(int code) {
    switch (code) {
        case 0: return "Ok";
        case 1: return "Fail to open the USB device";
        case 2: return "The USB device is in use by another program";
        case 3: return "Value out of range";
        case 4: return "Invalid parameters";
        default: return "Unknown error";
    }
}

std::string UsbBoardMutexName(const std::string& place) { return "RUXMutexUsbBoard" + place; }

CFactoryUsb::CFactoryUsb()
    : m_eepromFirmware(DefaultEepromFirmwarePath()),
      m_firmwareA(DefaultFirmwarePath(kFirmwareModelA)),
      m_firmwareB(DefaultFirmwarePath(kFirmwareModelB)) {}

CFactoryUsb::~CFactoryUsb() { Close(); }

std::string CFactoryUsb::FirmwarePath(int model) {
    if (model == kFirmwareModelA) return m_firmwareA;
    if (model == kFirmwareModelB) return m_firmwareB;
    return "";
}

std::unique_ptr<CHwUsb> CFactoryUsb::MakeBoard(int index, int kind, void* window, const std::string& place,
                                               const std::string& serial) {
    auto board = std::make_unique<CHwUsb>(index, this, window, kind);
    if (!place.empty()) board->SetIdentity(place, serial);
    board->OpenWithRetry();
    board->AttachFlash(std::make_unique<CFlash>(board.get()));
    return board;
}

CHwUsb* CFactoryUsb::BoardOf(Entry& entry) {
    if (!entry.board) {
        try {
            entry.board = MakeBoard(entry.index, entry.kind, m_window, entry.place, entry.serial);
        } catch (const RUXExc&) {
            return nullptr;
        }
    }
    return entry.board.get();
}

int CFactoryUsb::Open(intptr_t window) {
    std::lock_guard<std::mutex> once(m_openLock);
    if (m_opened) return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_count[0] = m_count[1] = 0;
        // A program that names another bench between a close and this open
        // finds that bench's carriers.
        if (m_list.empty()) ReconsiderUsbBackend();
    }
    void* chosen = nullptr;
    if (window == kRuxUsbOwnWindow) StartNotifications();
    else if (window != kNoWindow) chosen = reinterpret_cast<void*>(window);
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_window = chosen;
    }
    for (int kind = 0; kind < 2; ++kind) {
        // Counting needs no board object: a probe would bind the module libraries
        // and open the first device only to learn how many there are.
        CCyUSBDevice probe(nullptr, kind, false);
        if (!probe.Open(0)) {
            probe.ResetPort();
            if (!probe.Open(0)) continue;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            m_count[kind] = probe.DeviceCount();
        }
        probe.Close();
        Enumerate(kind, false);
    }
    m_opened = true;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_count[0] == 0 && m_count[1] == 0) {
        StopNotifications();
        return 1;
    }
    return 0;
}

void CFactoryUsb::Enumerate(int kind, bool settleBeforeListing) {
    unsigned count;
    void* window;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        count = m_count[kind];
        window = m_window;
    }
    for (unsigned i = 0; i < count; ++i) {
        // The index only finds the devices present now; from here on each board
        // knows its carrier by identity.
        std::unique_ptr<CHwUsb> board = MakeBoard(static_cast<int>(i), kind, window);
        if (!board->IsOpen()) continue;
        const std::string place = board->IdentityPlace();
        const std::string serial = board->IdentitySerial();
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            if (ListedEntry(place, serial, kind)) continue;
        }
        // The carrier settles before it is used. At open it is listed at once and
        // its board waits out the rest on first use, so a caller's reset, which
        // waits longer, runs meanwhile; a carrier that just arrived is listed
        // only once settled.
        if (settleBeforeListing)
            std::this_thread::sleep_for(std::chrono::milliseconds(kListSettleMs));
        else
            board->SettleUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(kListSettleMs));
        Entry entry;
        entry.place = place;
        entry.serial = serial;
        entry.address = board->USBAddress;
        entry.index = static_cast<int>(i);
        entry.kind = kind;
        entry.vendorId = board->VendorID;
        entry.productId = board->ProductID;
        entry.mutex = std::make_unique<rux::NamedMutex>(UsbBoardMutexName(place));
        entry.board = std::move(board);
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Another pass may have listed it while this one waited.
        if (ListedEntry(place, serial, kind)) continue;
        m_list.push_back(std::move(entry));
    }
}

CFactoryUsb::Entry* CFactoryUsb::ListedEntry(const std::string& place, const std::string& serial, int kind) {
    for (Entry& e : m_list)
        if (e.place == place && (e.serial.empty() || serial.empty() || e.serial == serial)) return &e;
    if (serial.empty()) return nullptr;
    // Moved to another port: its serial, held by exactly one entry whose place is empty now.
    Entry* owner = nullptr;
    for (Entry& e : m_list) {
        if (e.serial != serial) continue;
        if (owner) return nullptr;  // serials that repeat identify nothing
        owner = &e;
    }
    if (!owner) return nullptr;
    CCyUSBDevice probe(nullptr, kind, false);
    if (probe.OpenAt(owner->place) && (probe.Serial().empty() || probe.Serial() == serial)) return nullptr;
    probe.Close();
    owner->place = place;
    if (owner->board) owner->board->SetIdentity(place, serial);
    // Claims follow the place, as they do in every other program listing it.
    if (owner->access != 1) owner->mutex = std::make_unique<rux::NamedMutex>(UsbBoardMutexName(place));
    return owner;
}

IFHwUsb* CFactoryUsb::OpenBoard(unsigned index) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index >= m_list.size()) return nullptr;
    Entry& entry = m_list[index];
    // A carrier the calling thread holds is not taken a second time: one release
    // must free it for other programs.
    if (entry.access == 1 && entry.claimedBy == std::this_thread::get_id() && entry.board && entry.board->IsOpen())
        return entry.board.get();
    if (!entry.mutex->TryLock()) {
        entry.access = 2;
        return nullptr;
    }
    CHwUsb* board = BoardOf(entry);
    if (!(board && entry.present == 1 && board->IsOpen())) entry.present = board && board->IsOpen() ? 1 : 0;
    // The USB interface is this program's only while it holds the carrier; a
    // kernel that refuses it (a program of another suite, or one that ignores
    // the mutex) makes the claim fail like a taken mutex.
    if (entry.present == 1 && board->ClaimInterface()) {
        entry.access = 1;
        entry.claimedBy = std::this_thread::get_id();
        return board;
    }
    // A claim that fails gives the mutex back: it would otherwise keep the
    // carrier claimed for every process until this one ends.
    entry.mutex->Unlock();
    entry.access = 2;
    return nullptr;
}

void CFactoryUsb::CloseBoard(unsigned index) {
    std::unique_ptr<CHwUsb> released;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (index >= m_list.size()) return;
        Entry& entry = m_list[index];
        if (entry.board) entry.board->CloseDevice();
        released = std::move(entry.board);
        if (entry.access == 1) entry.mutex->Unlock();
        entry.access = 0;
        entry.present = 0;
    }
}

int CFactoryUsb::BoardCount() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Carriers that arrived in place of others are listed too: every listed index is counted.
    return static_cast<int>(std::max<size_t>(m_count[0] + m_count[1], m_list.size()));
}

int CFactoryUsb::BoardIndex(int address) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (size_t i = 0; i < m_list.size(); ++i)
        if (m_list[i].board && m_list[i].board->USBAddress == address) return static_cast<int>(i);
    return -1;
}

int CFactoryUsb::BoardInfo(unsigned index, UsbBoardInfo* info) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index >= m_list.size()) return 3;
    if (!info) return 4;
    Entry& entry = m_list[index];
    std::memset(info->szName, 0, sizeof info->szName);
    info->nType = UsbBoardType(entry.vendorId, entry.productId);
    CHwUsb* board = BoardOf(entry);
    if (board) CopyFixedText(info->szName, board->FriendlyName);
    info->nAddress = entry.address;
    info->nStatus = board ? board->CheckPresence() : 2;
    info->nAccess = entry.access;
    info->nPresent = entry.present;
    return 0;
}

void CFactoryUsb::SetRefreshCallback(RuxUsbRefreshCallback callback, void* context) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_refresh = callback;
    m_refreshContext = callback ? context : nullptr;
}

void CFactoryUsb::SetHWStatusCallback(RuxUsbHWStatusCallback callback, void* context) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_hwStatus = callback;
    m_hwStatusContext = callback ? context : nullptr;
}

void CFactoryUsb::GetVersion(int* major, int* minor, int* third) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (major) *major = RUX_DRVUSB_VERSION_MAJOR;
    if (minor) *minor = RUX_DRVUSB_VERSION_MINOR;
    if (third) *third = RUX_DRVUSB_VERSION_PATCH;
}

void CFactoryUsb::OnDeviceChange(int code, int deviceType) {
    DeviceChangeFilter::Signal signal;
    {
        std::lock_guard<std::mutex> lock(m_filterLock);
        signal = m_filter.OnDeviceChange(code, deviceType);
    }
    if (signal == DeviceChangeFilter::Signal::Removal) m_removalEvent.Set();
    if (signal == DeviceChangeFilter::Signal::Arrival) m_arrivalEvent.Set();
}

void CFactoryUsb::StartNotifications() {
    if (m_listening) return;
    m_quitEvent.ResetEvent();
    m_removalEvent.ResetEvent();
    m_arrivalEvent.ResetEvent();
    // The bus reports a departure as a node change and then the handle's removal,
    // an arrival as the arrival and then a node change.
    // Only the carriers' vendors wake the list, asked of the bus and checked again here.
    const std::vector<uint16_t> vendors = {kKorvellaVendorId, kControllerVendorId};
    m_listener = CurrentUsbBackend().AddHotplugListener(vendors, [this](bool arrived, uint16_t vendorId) {
        if (!IsCarrierVendor(vendorId)) return;
        if (arrived) {
            OnDeviceChange(kDeviceArrival, 0);
            OnDeviceChange(kDevNodesChanged, 0);
        } else {
            OnDeviceChange(kDevNodesChanged, 0);
            OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeHandle);
        }
    });
    m_listening = true;
    m_hotplug = std::thread([this] { HotplugThread(); });
}

void CFactoryUsb::StopNotifications() {
    if (!m_listening) return;
    CurrentUsbBackend().RemoveHotplugListener(m_listener);
    m_listening = false;
    m_quitEvent.Set();
    if (m_hotplug.joinable()) m_hotplug.join();
}

void CFactoryUsb::HotplugThread() {
    try {
        for (;;) {
            const int which = rux::WaitAny({&m_quitEvent, &m_removalEvent, &m_arrivalEvent}, rux::kInfinite);
            if (which == 0) return;
            if (which == 1) {
                Refresh(false);
                continue;
            }
            if (which != 2) continue;
            // A count that did not grow can still hide a new carrier (one left as
            // another came): every arrival looks at the devices present.
            CCyUSBDevice probe(nullptr, 0, false);
            const unsigned present = probe.DeviceCount();
            {
                std::lock_guard<std::recursive_mutex> lock(m_lock);
                m_count[0] = std::max(m_count[0], present);
            }
            Enumerate(0, true);
            Refresh(true);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "RuxDrvUsb: device notices are no longer followed: %s\n", e.what());
    } catch (const RUXExc& e) {
        std::fprintf(stderr, "RuxDrvUsb: device notices are no longer followed: %s\n", e.szMessage);
    }
}

void CFactoryUsb::Refresh(bool) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (Entry& entry : m_list) {
        // A released entry has no board to check until it is claimed again.
        if (!entry.board) continue;
        CHwUsb* board = entry.board.get();
        // The board reopens only its own carrier: what it reads below is that carrier's.
        const bool present = board->CheckPresence() == 1;
        bool changed = false;
        if (entry.present == 1 && !present) {
            entry.present = 0;
            changed = true;
        } else if (entry.present != 1 && present) {
            entry.present = 1;
            changed = true;
        }
        if (present && board->USBAddress != entry.address) {
            entry.address = board->USBAddress;
            changed = true;
        }
        if (present && board->VendorID != entry.vendorId) {
            entry.vendorId = board->VendorID;
            changed = true;
        }
        if (present && board->ProductID != entry.productId) {
            entry.productId = board->ProductID;
            changed = true;
        }
        if (!changed) continue;
        if (m_hwStatus) m_hwStatus(board, m_hwStatusContext);
        // Departure and arrival come in any order and spacing: whichever pass
        // finds the carrier back tells whoever waits for it.
        if (present) board->SignalArrival();
    }
}

void CFactoryUsb::Close() {
    std::lock_guard<std::mutex> once(m_openLock);
    // The hot-plug thread stops first: an arrival must not list a board into
    // the list being emptied.
    StopNotifications();
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (Entry& entry : m_list) {
            entry.mutex.reset();
            try {
                entry.board.reset();
            } catch (...) {
            }
        }
        m_list.clear();
    }
    m_opened = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_count[0] = m_count[1] = 0;
    }
}

}  // namespace rux::usb
