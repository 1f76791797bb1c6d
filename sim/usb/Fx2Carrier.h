// One emulated USB carrier: an FX2-like controller (16 KiB RAM written and read
// with request 0xA0, the core held through register 0xE600, a 512-byte scratch
// area at 0xE000, a boot EEPROM reached with request 0xA9 while the EEPROM access
// firmware runs) and, while the carrier firmware runs, bulk pipes that speak the
// flash word protocol to the module's NOR flash and take DSP boot streams.
//
// Firmware is recognised by the tag "KVSIMFW:" followed by "CARRIER" or "EEPROM"
// anywhere in RAM when the core is released; other code runs but answers nothing.
// Starting the carrier firmware makes the device leave the bus and enumerate again,
// with a new address and the firmware's descriptors; handles opened before fail.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DspBootModel.h"
#include "LinkSchedule.h"
#include "NorFlash.h"
#include "UsbBackend.h"
#include "UsbCarrierConfig.h"

namespace rux::sim {

class Fx2Carrier {
public:
    static constexpr uint32_t kRamSize = 0x4000;
    static constexpr uint16_t kHoldRegister = 0xE600;
    static constexpr uint16_t kScratchStart = 0xE000;
    static constexpr uint32_t kScratchSize = 512;
    static constexpr uint32_t kEepromSize = 0x4000;
    static constexpr uint8_t kBulkOut = 0x02;
    static constexpr uint8_t kBulkIn = 0x86;

    enum class Firmware { None, Unknown, Carrier, EepromAccess };

    // `reenumerated` runs (with no lock of the carrier held by the caller's thread
    // beyond this object's own) whenever the device leaves the bus and comes back.
    Fx2Carrier(UsbCarrierConfig config, uint8_t address);
    ~Fx2Carrier();
    Fx2Carrier(const Fx2Carrier&) = delete;
    Fx2Carrier& operator=(const Fx2Carrier&) = delete;

    void SetReenumerationHook(std::function<uint8_t()> newAddress, std::function<void()> left,
                              std::function<void()> arrived);

    // The device as the bus sees it. `generation` is the enumeration a handle was
    // opened in; an older one gets NoDevice.
    usb::UsbResult Control(uint64_t generation, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint8_t* data, uint16_t length);
    usb::UsbResult Bulk(uint64_t generation, uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs);
    void AbortPipe(uint8_t endpoint);
    bool ResetPipe(uint64_t generation, uint8_t endpoint);
    bool CyclePort(uint64_t generation);
    bool ResetPort(uint64_t generation);

    uint64_t Generation() const;
    uint8_t Address() const;
    bool Present() const;
    // Unplugs or plugs the carrier (the host sees a departure or an arrival).
    void SetPlugged(bool plugged);
    // When it was last plugged in, in the bus's own count: the bus lists devices
    // in the order they came.
    uint64_t PluggedAt() const;
    // The hub port it is plugged into; a carrier moved while unplugged comes back there.
    int Port() const;
    void MoveToPort(int port);

    // Interface 0 is one program's at a time. `holder` names an open handle; a
    // re-enumeration frees the interface. Another program's claim is stood in by
    // SetClaimedElsewhere.
    bool ClaimInterface(uint64_t holder);
    void ReleaseInterface(uint64_t holder);
    // False while another handle or program holds the interface.
    bool MayUseInterface(uint64_t holder) const;
    void SetClaimedElsewhere(bool claimed);

    const UsbCarrierConfig& Config() const { return m_config; }
    Firmware Running() const;
    bool CoreHeld() const;
    std::vector<uint8_t> Ram() const;
    std::vector<uint8_t> Eeprom() const;
    std::vector<uint32_t> DspWords() const;
    bool DspStarted() const;
    NorFlash* Flash() { return m_flash.get(); }
    // Control requests seen, with the time-out each carried (for tests of the host side).
    struct ControlSeen {
        uint8_t requestType, request;
        uint16_t value, index, length;
    };
    std::vector<ControlSeen> ControlLog() const;
    void ClearControlLog();
    uint64_t BulkOutTransfers() const { return m_bulkOutTransfers.load(); }
    // Bulk OUT transfers offered (also those that stalled), and halts cleared on the OUT pipe.
    uint64_t BulkOutAttempts() const { return m_bulkOutAttempts.load(); }
    uint64_t OutHaltsCleared() const { return m_outHaltsCleared.load(); }
    // Bulk IN transfers waiting for an answer right now.
    int BulkInWaiters() const;
    // Bytes that came down the bulk OUT pipe since the last ClearOutLog (the first 4 MiB).
    std::vector<uint8_t> OutLog() const;
    void ClearOutLog();

private:
    usb::UsbResult Descriptor(uint16_t value, uint8_t* data, uint16_t length) const;
    usb::UsbResult VendorA0(bool in, uint16_t value, uint8_t* data, uint16_t length);
    usb::UsbResult VendorA9(bool in, uint16_t value, uint8_t* data, uint16_t length);
    void SetHold(bool hold);
    Firmware FindFirmware() const;
    void Reenumerate();
    void ProcessOut(const uint8_t* data, int length);
    bool FlushPairs();
    void SaveEeprom() const;
    bool Stale(uint64_t generation) const;

    UsbCarrierConfig m_config;
    LinkSchedule m_link;  // the bulk pipes' time on the bus
    std::unique_ptr<NorFlash> m_flash;

    mutable std::mutex m_mutex;          // controller state, IN queue
    std::condition_variable m_answered;
    std::mutex m_outMutex;               // one OUT stream at a time
    uint64_t m_generation = 1;
    uint8_t m_address;
    bool m_plugged = true;
    bool m_held = false;
    Firmware m_running;
    bool m_enumeratedWithFirmware;
    std::vector<uint8_t> m_ram;
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_eeprom;
    std::deque<uint8_t> m_answers;
    std::vector<AddressValue> m_pairs;
    bool m_haveAddress = false;
    uint32_t m_pendingAddress = 0;
    DspBootModel m_dsp;
    uint32_t m_version;
    uint64_t m_abortIn = 0;
    uint64_t m_abortOut = 0;
    std::atomic<bool> m_outFailed{false};  // the OUT pipe's halt; cleared by ResetPipe from any thread
    int m_port;
    uint64_t m_pluggedAt;
    uint64_t m_claimHolder = 0;  // 0: nobody
    bool m_claimedElsewhere = false;
    std::vector<ControlSeen> m_controlLog;
    std::atomic<uint64_t> m_bulkOutTransfers{0};
    int m_inWaiters = 0;
    std::atomic<uint64_t> m_bulkOutAttempts{0};
    std::atomic<uint64_t> m_outHaltsCleared{0};
    std::vector<uint8_t> m_outLog;

    std::function<uint8_t()> m_newAddress;
    std::function<void()> m_left;
    std::function<void()> m_arrived;
};

}  // namespace rux::sim
