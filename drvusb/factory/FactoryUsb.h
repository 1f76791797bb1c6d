// The process's list of USB carriers: found by kind (vendor), claimed between
// processes through named mutexes, kept up to date by the bus's hot-plug notices.
// Every exported RuxUsb function is a call into the one instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DeviceChange.h"
#include "Event.h"
#include "HwUsb.h"
#include "NamedMutex.h"
#include "RuxDrvUsb.h"

namespace rux::usb {

// Board type code from the vendor and product id; 0 for a device we do not know.
int UsbBoardType(int vendorId, int productId);
const char* UsbErrorText(int code);
// The name of the mutex that marks a carrier as claimed, the same in every
// program that lists it: from its place on the bus, which no enumeration reorders.
std::string UsbBoardMutexName(const std::string& place);

class CFactoryUsb final : public IUsbBoardOwner {
public:
    CFactoryUsb();
    ~CFactoryUsb();
    CFactoryUsb(const CFactoryUsb&) = delete;
    CFactoryUsb& operator=(const CFactoryUsb&) = delete;

    // 0 open (also when it already was), 1 no carrier found.
    int Open(intptr_t window);
    void Close();
    bool IsOpened() const { return m_opened.load(); }
    IFHwUsb* OpenBoard(unsigned index);
    void CloseBoard(unsigned index);
    int BoardCount();
    int BoardIndex(int address);
    int BoardInfo(unsigned index, UsbBoardInfo* info);
    void SetRefreshCallback(RuxUsbRefreshCallback callback, void* context);
    void SetHWStatusCallback(RuxUsbHWStatusCallback callback, void* context);
    void GetVersion(int* major, int* minor, int* third);

    // A device-change notice as the bus reports it (the hot-plug listener feeds these).
    void OnDeviceChange(int code, int deviceType);

    // IUsbBoardOwner
    bool IsListOpen() override { return m_opened.load(); }
    std::string FirmwarePath(int model) override;
    std::string EepromFirmwarePath() override { return m_eepromFirmware; }

private:
    struct Entry {
        std::unique_ptr<CHwUsb> board;
        std::string place;   // the carrier's identity: where it sits on the bus
        std::string serial;  // and its serial, when it has one
        uint8_t address = 0;
        int index = 0;
        int kind = 0;
        int present = 0;
        int access = 0;
        int vendorId = 0;
        int productId = 0;
        std::unique_ptr<rux::NamedMutex> mutex;
        std::thread::id claimedBy;  // the thread whose claim holds the mutex
    };

    // A board for device `index` of the kind, or (identity given) for that carrier only.
    std::unique_ptr<CHwUsb> MakeBoard(int index, int kind, void* window, const std::string& place = "",
                                      const std::string& serial = "");
    // The entry's board, made again for its carrier after it was released.
    CHwUsb* BoardOf(Entry& entry);
    void Enumerate(int kind, bool settleBeforeListing);
    // The entry a carrier with this identity already has, or null. A carrier
    // found by its serial at another place, while its old place is empty, moves
    // its entry there.
    Entry* ListedEntry(const std::string& place, const std::string& serial, int kind);
    void StartNotifications();
    void StopNotifications();
    void HotplugThread();
    void Refresh(bool forArrival);

    unsigned m_count[2] = {0, 0};
    std::atomic<bool> m_opened{false};
    std::mutex m_openLock;  // one open or close at a time
    void* m_window = nullptr;
    std::deque<Entry> m_list;
    RuxUsbRefreshCallback m_refresh = nullptr;
    void* m_refreshContext = nullptr;
    RuxUsbHWStatusCallback m_hwStatus = nullptr;
    void* m_hwStatusContext = nullptr;

    DeviceChangeFilter m_filter;
    std::mutex m_filterLock;
    int m_listener = 0;
    bool m_listening = false;
    std::thread m_hotplug;
    rux::Event m_removalEvent;
    rux::Event m_arrivalEvent;
    rux::Event m_quitEvent;

    std::string m_eepromFirmware;
    std::string m_firmwareA;
    std::string m_firmwareB;
    std::recursive_mutex m_lock;  // the list lock
};

}  // namespace rux::usb
