/*
 * Emulates one USB carrier. It answers control requests for descriptors, RAM and the hold register
 * (0xA0), the EEPROM (0xA9) and a carrier reset (0xB0). It decodes bulk OUT words into flash
 * writes, flash reads, the version word and DSP boot streams, and queues the answers for bulk IN.
 * Which requests it honours depends on the firmware found in RAM when the hold is released. Every
 * unplug or re-enumeration bumps a generation number, and calls made with an older generation
 * fail. m_mutex guards the state, and m_outMutex keeps whole OUT transfers apart.
 */
#include "Fx2Carrier.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PreciseSleep.h"
#include "RuxDrv.h"
#include "SafeWrite.h"

namespace rux::sim {

using usb::UsbResult;
using usb::UsbStatus;

namespace {

constexpr uint8_t kGetDescriptor = 6;
// Searched for in RAM when the hold is released; the text right after it names the firmware.
constexpr char kFirmwareTag[] = "KVSIMFW:";
constexpr uint8_t kResetCarrier = 0x04;
// OUT bytes kept for inspection stop at 4 MiB; later transfers still run but go unlogged.
constexpr size_t kOutLogLimit = 4u << 20;
// Shared by all carriers and only ever increased, so each plug-in gets a distinct, later stamp,
// which bus order sorts by.
std::atomic<uint64_t> g_plugCount{0};

void Put16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}

void Endpoint(std::vector<uint8_t>& d, uint8_t address, uint8_t attributes, uint16_t size, uint8_t interval) {
    d.insert(d.end(), {7, 5, address, attributes});
    Put16(d, size);
    d.push_back(interval);
}

void Interface(std::vector<uint8_t>& d, uint8_t alt, uint8_t endpoints) {
    d.insert(d.end(), {9, 4, 0, alt, endpoints, 0xFF, 0x00, 0x00, 0});
}

// The total length in bytes 2 and 3 is patched at the end. With carrier firmware it is 9 + 9 + 7 +
// 7 = 32 bytes; without, 9 + 9 + 9 + 7 + 5 + 7 + 7 + 7 = 60. The value 50 means 100 mA in the
// descriptor's 2 mA units.
std::vector<uint8_t> Configuration(bool carrierFirmware) {
    std::vector<uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    if (carrierFirmware) {
        // The carrier firmware's one bulk interface: flash words out, answers in.
        Interface(d, 0, 2);
        Endpoint(d, Fx2Carrier::kBulkOut, 2, 512, 0);
        Endpoint(d, Fx2Carrier::kBulkIn, 2, 512, 0);
    } else {
        // The controller's own interface before any firmware: no endpoints in
        // setting 0, the others in setting 1.
        Interface(d, 0, 0);
        Interface(d, 1, 4);
        Endpoint(d, 0x81, 3, 64, 1);
        d.insert(d.end(), {5, 0x24, 1, 0, 0});  // a class-specific descriptor among the endpoints
        Endpoint(d, Fx2Carrier::kBulkOut, 2, 512, 0);
        Endpoint(d, Fx2Carrier::kBulkIn, 2, 512, 0);
        Endpoint(d, 0x08, 1, 0x1400, 1);  // 1024 bytes, two further transactions per microframe
    }
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

// Each character becomes one little-endian 16-bit unit with a zero high byte. The 126-character
// cap keeps the length (2 + 252 = 254) within one byte, and "AB" gives 6 bytes.
std::vector<uint8_t> StringDescriptor(const std::string& text) {
    std::vector<uint8_t> d = {0, 3};
    for (unsigned char c : text.substr(0, 126)) Put16(d, c);
    d[0] = static_cast<uint8_t>(d.size());
    return d;
}

// Little-endian: the bytes 01 02 03 04 read as 0x04030201.
uint32_t Word(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

Fx2Carrier::Fx2Carrier(UsbCarrierConfig config, uint8_t address)
    : m_config(std::move(config)),
      m_link(m_config.transferUs),
      m_address(address),
      m_running(m_config.firmwareAtPowerUp ? Firmware::Carrier : Firmware::None),
      m_enumeratedWithFirmware(m_config.firmwareAtPowerUp),
      m_ram(kRamSize, 0),
      m_scratch(kScratchSize, 0),
      m_eeprom(kEepromSize, 0xFF),
      m_dsp(m_config.dsp),
      m_version(m_config.version),
      m_port(m_config.port),
      m_pluggedAt(++g_plugCount) {
    m_plugged = m_config.powerOn;
    if (!m_config.flashImage.empty()) {
        // A new bench has no images folder yet: the flash is created erased in it.
        std::error_code ec;
        std::filesystem::create_directories(m_config.flashImage.parent_path(), ec);
        m_flash = NorFlash::OpenImage(m_config.flashImage, m_config.sizeExponent, m_config.timing);
        m_flash->SetFaults(m_config.faults);
    }
    if (!m_config.eepromImage.empty()) {
        std::ifstream in(m_config.eepromImage, std::ios::binary);
        // A short image fills only its first bytes, and the rest stays at 0xFF. A missing image is
        // created from the erased buffer.
        if (in) in.read(reinterpret_cast<char*>(m_eeprom.data()), kEepromSize);
        else SaveEeprom();
    }
}

Fx2Carrier::~Fx2Carrier() {
    if (m_flash) m_flash->Flush();
}

void Fx2Carrier::SetReenumerationHook(std::function<uint8_t()> newAddress, std::function<void()> left,
                                      std::function<void()> arrived) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_newAddress = std::move(newAddress);
    m_left = std::move(left);
    m_arrived = std::move(arrived);
}

// Expects m_mutex to be held. Returns true when the carrier is unplugged or the caller's
// generation predates the latest plug-in or re-enumeration.
bool Fx2Carrier::Stale(uint64_t generation) const { return !m_plugged || generation != m_generation; }

uint64_t Fx2Carrier::Generation() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}
uint8_t Fx2Carrier::Address() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_address;
}
bool Fx2Carrier::Present() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}
Fx2Carrier::Firmware Fx2Carrier::Running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}
bool Fx2Carrier::CoreHeld() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}
std::vector<uint8_t> Fx2Carrier::Ram() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ram;
}
std::vector<uint8_t> Fx2Carrier::Eeprom() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eeprom;
}
std::vector<uint32_t> Fx2Carrier::DspWords() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dsp.Received();
}
bool Fx2Carrier::DspStarted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dsp.Started();
}
std::vector<Fx2Carrier::ControlSeen> Fx2Carrier::ControlLog() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_controlLog;
}
std::vector<uint8_t> Fx2Carrier::OutLog() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outLog;
}
void Fx2Carrier::ClearOutLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outLog.clear();
}
int Fx2Carrier::BulkInWaiters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inWaiters;
}
void Fx2Carrier::ClearControlLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_controlLog.clear();
}

uint64_t Fx2Carrier::PluggedAt() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pluggedAt;
}

int Fx2Carrier::Port() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

// Ignored while the carrier is plugged in, so its place can change only across an unplug.
void Fx2Carrier::MoveToPort(int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged) m_port = port;
}

bool Fx2Carrier::ClaimInterface(uint64_t holder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only one holder at a time; the same holder may claim again. A claim marked elsewhere refuses
    // everyone.
    if (m_claimedElsewhere || (m_claimHolder != 0 && m_claimHolder != holder)) return false;
    m_claimHolder = holder;
    return true;
}

void Fx2Carrier::ReleaseInterface(uint64_t holder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the holder can release, so another connection's destructor cannot drop this claim.
    if (m_claimHolder == holder) m_claimHolder = 0;
}

bool Fx2Carrier::MayUseInterface(uint64_t holder) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_claimedElsewhere && (m_claimHolder == 0 || m_claimHolder == holder);
}

void Fx2Carrier::SetClaimedElsewhere(bool claimed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_claimedElsewhere = claimed;
}

void Fx2Carrier::SetPlugged(bool plugged) {
    std::function<void()> note;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Repeating the current state does nothing. Any change bumps the generation, which makes
        // open connections fail, and drops the claim. Waiters are woken, so a waiting bulk IN read
        // returns NoDevice.
        if (m_plugged == plugged) return;
        m_plugged = plugged;
        ++m_generation;
        m_claimHolder = 0;
        if (plugged) {
            // A fresh stamp puts the carrier last in bus order. Answers queued before the unplug
            // are dropped only now.
            m_pluggedAt = ++g_plugCount;
            // Power returns: the controller boots as at power-up.
            m_running = m_config.firmwareAtPowerUp ? Firmware::Carrier : Firmware::None;
            m_enumeratedWithFirmware = m_config.firmwareAtPowerUp;
            m_held = false;
            m_answers.clear();
            m_dsp.Reset();
            if (m_newAddress) m_address = m_newAddress();
        }
        note = plugged ? m_arrived : m_left;
    }
    m_answered.notify_all();
    // The hook runs after the lock is released.
    if (note) note();
}

void Fx2Carrier::Reenumerate() {
    // Called with m_mutex held; the hooks only queue notices.
    ++m_generation;
    m_claimHolder = 0;
    m_enumeratedWithFirmware = m_running == Firmware::Carrier;
    if (m_newAddress) m_address = m_newAddress();
    if (m_left) m_left();
    if (m_arrived) m_arrived();
    m_answered.notify_all();
}

UsbResult Fx2Carrier::Control(uint64_t generation, uint8_t requestType, uint8_t request, uint16_t value,
                              uint16_t index, uint8_t* data, uint16_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Stale(generation)) return {UsbStatus::NoDevice, 0};
    // Every request with a current generation is logged, including ones that then stall.
    m_controlLog.push_back({requestType, request, value, index, length});
    const bool in = (requestType & 0x80) != 0;
    if (length > 0 && !data) return {UsbStatus::Io, 0};
    // Only a standard device-to-host request with a type byte of exactly 0x80 reaches the
    // descriptors.
    if (requestType == 0x80 && request == kGetDescriptor) return Descriptor(value, data, length);
    if ((requestType & 0x60) != 0x40) return {UsbStatus::Stall, 0};  // only vendor requests beyond descriptors
    switch (request) {
        case 0xA0: return VendorA0(in, value, data, length);
        case 0xA9: return VendorA9(in, value, data, length);
        case 0xB0:
            // Needs the carrier firmware running without hold, and an OUT transfer of at least one
            // byte. A first byte other than kResetCarrier is accepted and does nothing.
            if (m_held || m_running != Firmware::Carrier || in || length < 1) return {UsbStatus::Stall, 0};
            if (data[0] == kResetCarrier) {
                // The carrier firmware resets the module side: queued answers and a DSP boot are gone.
                m_answers.clear();
                m_dsp.Reset();
                m_haveAddress = false;
                m_pairs.clear();
            }
            return {UsbStatus::Ok, length};
        default: return {UsbStatus::Stall, 0};
    }
}

// Replies are cut to the requested length, so reading 8 bytes of the 18-byte device descriptor
// returns just those. Only configuration 0 and strings 0 to 3 exist, and anything else stalls.
// String 0 lists language 0x0409.
UsbResult Fx2Carrier::Descriptor(uint16_t value, uint8_t* data, uint16_t length) const {
    std::vector<uint8_t> d;
    const uint8_t type = static_cast<uint8_t>(value >> 8);
    const uint8_t index = static_cast<uint8_t>(value);
    if (type == 1) {
        d = {18, 1};
        Put16(d, 0x0200);
        d.insert(d.end(), {0xFF, 0xFF, 0xFF, 64});
        Put16(d, m_config.vendorId);
        Put16(d, m_config.productId);
        Put16(d, m_config.bcdDevice);
        d.insert(d.end(), {1, 2, 3, 1});
    } else if (type == 2 && index == 0) {
        d = Configuration(m_enumeratedWithFirmware);
    } else if (type == 3) {
        if (index == 0) d = {4, 3, 0x09, 0x04};
        else if (index == 1) d = StringDescriptor("Korvella");
        else if (index == 2) d = StringDescriptor(m_config.name);
        else if (index == 3) d = StringDescriptor(m_config.serial);
    }
    if (d.empty()) return {UsbStatus::Stall, 0};
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length, d.size()));
    std::memcpy(data, d.data(), n);
    return {UsbStatus::Ok, n};
}

UsbResult Fx2Carrier::VendorA0(bool in, uint16_t value, uint8_t* data, uint16_t length) {
    // The hold register reads back as 0 or 1 and takes bit 0 of the first byte written.
    if (value == kHoldRegister) {
        if (in) {
            if (length >= 1) data[0] = m_held ? 1 : 0;
            return {UsbStatus::Ok, std::min<int>(length, 1)};
        }
        if (length < 1) return {UsbStatus::Stall, 0};
        SetHold((data[0] & 1) != 0);
        return {UsbStatus::Ok, 1};
    }
    std::vector<uint8_t>* area = nullptr;
    uint32_t offset = 0;
    // RAM starts at 0 and the scratch area at kScratchStart. A transfer must fit wholly inside one
    // of them, or it stalls.
    if (value < kRamSize) {
        area = &m_ram;
        offset = value;
    } else if (value >= kScratchStart && value < kScratchStart + kScratchSize) {
        area = &m_scratch;
        offset = value - kScratchStart;
    } else {
        return {UsbStatus::Stall, 0};
    }
    if (offset + length > area->size()) return {UsbStatus::Stall, 0};
    if (in) std::memcpy(data, area->data() + offset, length);
    else std::memcpy(area->data() + offset, data, length);
    return {UsbStatus::Ok, length};
}

UsbResult Fx2Carrier::VendorA9(bool in, uint16_t value, uint8_t* data, uint16_t length) {
    // Only the EEPROM access firmware knows this request.
    if (m_held || m_running != Firmware::EepromAccess) return {UsbStatus::Stall, 0};
    // Example: starting at the last byte with length 2, the second byte goes to address 0.
    for (uint16_t i = 0; i < length; ++i) {
        const uint32_t at = (static_cast<uint32_t>(value) + i) % kEepromSize;  // the part wraps at its size
        if (in) data[i] = m_config.eepromConnected ? m_eeprom[at] : 0xCD;  // an open bus reads CD
        else if (m_config.eepromConnected) m_eeprom[at] = data[i];
    }
    // The whole image is saved after every write, and nothing is saved when no EEPROM is
    // connected.
    if (!in && m_config.eepromConnected) SaveEeprom();
    return {UsbStatus::Ok, length};
}

// Runs under m_mutex, called from Control. Holding stops all firmware. Releasing starts whatever
// FindFirmware names and clears queued answers, the DSP model and any half-received pair. EEPROM
// access or unknown firmware keeps the current enumeration.
void Fx2Carrier::SetHold(bool hold) {
    if (hold == m_held) return;
    m_held = hold;
    if (hold) {
        m_running = Firmware::None;
        return;
    }
    m_running = FindFirmware();
    m_answers.clear();
    m_dsp.Reset();
    m_haveAddress = false;
    m_pairs.clear();
    // The carrier firmware takes the bus over with descriptors of its own.
    if (m_running == Firmware::Carrier) Reenumerate();
}

Fx2Carrier::Firmware Fx2Carrier::FindFirmware() const {
    // Only the first tag counts. Up to seven characters after it are compared as a prefix, fewer
    // if RAM ends sooner.
    const size_t tagLen = sizeof kFirmwareTag - 1;
    auto it = std::search(m_ram.begin(), m_ram.end(), kFirmwareTag, kFirmwareTag + tagLen);
    if (it == m_ram.end()) return Firmware::Unknown;
    const std::string role(it + static_cast<long>(tagLen), it + static_cast<long>(std::min<size_t>(
                                                               tagLen + 7, static_cast<size_t>(m_ram.end() - it))));
    if (role.rfind("CARRIER", 0) == 0) return Firmware::Carrier;
    if (role.rfind("EEPROM", 0) == 0) return Firmware::EepromAccess;
    return Firmware::Unknown;
}

bool Fx2Carrier::CyclePort(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A device that already left the bus (its new firmware took it over) is on its way back.
    if (Stale(generation)) return true;
    Reenumerate();
    return true;
}

bool Fx2Carrier::ResetPort(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns true only for a current generation; nothing is reset.
    return !Stale(generation);
}

bool Fx2Carrier::ResetPipe(uint64_t generation, uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Stale(generation)) return false;
    // Clears the stall left by a failed OUT transfer and counts the clear.
    if (endpoint == kBulkOut) {
        m_outFailed = false;
        ++m_outHaltsCleared;
    }
    return true;
}

void Fx2Carrier::AbortPipe(uint8_t endpoint) {
    // A flash transfer that hangs holds the carrier's lock; release it first.
    if (!(endpoint & 0x80) && m_flash) m_flash->AbortTransfer();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An IN abort wakes a waiting bulk IN read, which then returns Cancelled.
        if (endpoint & 0x80) ++m_abortIn;
        else ++m_abortOut;
    }
    m_answered.notify_all();
}

UsbResult Fx2Carrier::Bulk(uint64_t generation, uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs) {
    if (length < 0 || (!data && length > 0)) return {UsbStatus::Io, 0};
    if (endpoint == kBulkOut) {
        // Counted before any check, while m_bulkOutTransfers counts only transfers that pass the
        // checks.
        ++m_bulkOutAttempts;
        // Held for the whole transfer, so the word streams of two writers cannot interleave in the
        // address/value decoding.
        std::lock_guard<std::mutex> out(m_outMutex);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (Stale(generation)) return {UsbStatus::NoDevice, 0};
            if (m_held || m_running != Firmware::Carrier || !m_enumeratedWithFirmware) return {UsbStatus::Stall, 0};
            const size_t room = kOutLogLimit - std::min(kOutLogLimit, m_outLog.size());
            m_outLog.insert(m_outLog.end(), data, data + std::min<size_t>(room, static_cast<size_t>(length)));
        }
        ++m_bulkOutTransfers;
        m_outFailed = false;
        ProcessOut(data, length);
        // A failed flash access or a bad partition value stalls the transfer. The next transfer or
        // ResetPipe clears the flag.
        if (m_outFailed) return {UsbStatus::Stall, 0};
        // The words reach the chip as soon as they are on the wire; the
        // transfer is done when the bus's slot ends.
        m_link.Carry();
        return {UsbStatus::Ok, length};
    }
    if (endpoint != kBulkIn) return {UsbStatus::Stall, 0};
    m_link.Carry();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (Stale(generation)) return {UsbStatus::NoDevice, 0};
    // m_held needs no test here, because holding sets m_running to None.
    if (m_running != Firmware::Carrier || !m_enumeratedWithFirmware) return {UsbStatus::Stall, 0};
    // Only aborts that arrive after this point cancel this read.
    const uint64_t abortSeen = m_abortIn;
    auto ready = [&] { return !m_answers.empty() || m_abortIn != abortSeen || Stale(generation); };
    if (timeoutMs == 0) {
        // Nothing to wait for: take what is there.
    } else {
        ++m_inWaiters;
        m_answered.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        --m_inWaiters;
    }
    // In this order, an unplug wins over an abort, and an abort wins over data that arrived
    // meanwhile.
    if (Stale(generation)) return {UsbStatus::NoDevice, 0};
    if (m_abortIn != abortSeen) return {UsbStatus::Cancelled, 0};
    if (m_answers.empty()) return {UsbStatus::Timeout, 0};
    // At most length bytes are taken and the rest wait for the next read. With 8 bytes queued, a
    // length of 4 returns 4 and leaves 4.
    const int n = std::min<int>(length, static_cast<int>(m_answers.size()));
    std::copy_n(m_answers.begin(), n, data);
    m_answers.erase(m_answers.begin(), m_answers.begin() + n);
    return {UsbStatus::Ok, n};
}

// Queued pairs go to the flash as one transfer. Without a flash image they are dropped and still
// count as written.
bool Fx2Carrier::FlushPairs() {
    if (m_pairs.empty()) return true;
    const int rc = m_flash ? m_flash->WriteTransfer(m_pairs.data(), m_pairs.size()) : 0;
    m_pairs.clear();
    return rc == 0;
}

void Fx2Carrier::ProcessOut(const uint8_t* data, int length) {
    // Called with m_outMutex held. Words may straddle transfers: a pair's address
    // waits for its value, as the firmware reads one word stream.
    std::deque<uint8_t> answers;
    auto answer = [&](uint32_t w) { PutWord(answers, w); };
    // A trailing partial word is dropped, so a 10-byte transfer gives 2 words.
    const int words = length / 4;
    // The DSP side and the version word: one hold of the lock per transfer.
    std::unique_lock<std::mutex> lock(m_mutex);
    for (int i = 0; i < words && !m_outFailed; ++i) {
        const uint32_t w = Word(data + 4 * i);
        // Once a DSP stream has begun, every word goes to it until a reset.
        if (m_dsp.Active()) {
            m_dsp.Word(w, answers);
            continue;
        }
        if (m_haveAddress) {
            m_haveAddress = false;
            const uint32_t address = m_pendingAddress;
            // The boot table magic arrives as an address followed by a value, so it is recognised
            // only as a pair.
            if (address == DspBootModel::kBootTableMagic0 && w == DspBootModel::kBootTableMagic1) {
                m_outFailed = !FlushPairs();
                m_dsp.BeginBootTable();
            } else if (address & kRuxPortPartition) {
                m_outFailed = !FlushPairs();
                // Version bits 16 to 18 take the address's low three bits. With 0x00050000 and an
                // address ending in 3, the version becomes 0x00030000.
                if (w != kRuxPortPartitionValue) m_outFailed = true;
                else m_version = (m_version & ~(7u << 16)) | (address & 7u) << 16;
            } else {
                m_pairs.push_back(AddressValue{address, w});
            }
            continue;
        }
        if (w == kRuxPortVersion) {
            // Every command other than a pair flushes queued pairs first, so earlier writes reach
            // the flash before a version answer, read or DSP stream.
            m_outFailed = !FlushPairs();
            answer(m_version);
        } else if (DspBootModel::StartsStream(w)) {
            m_outFailed = !FlushPairs();
            m_dsp.Word(w, answers);
        } else if (w & kRuxPortRead) {
            m_outFailed = !FlushPairs();
            uint8_t byte = 0xFF;
            // Reads the byte at the word's low 31 bits and answers it zero-extended to a word.
            // With no flash image the byte is 0xFF.
            if (!m_outFailed && m_flash && m_flash->ReadTransfer(w & 0x7FFFFFFF, &byte, 1) != 0) m_outFailed = true;
            if (!m_outFailed) answer(byte);
        } else {
            // Any other word is an address whose value comes in the next word, possibly in the
            // next transfer.
            m_pendingAddress = w;
            m_haveAddress = true;
        }
    }
    // Pairs do not wait for the next transfer, but an address still awaiting its value does.
    if (!m_outFailed) m_outFailed = !FlushPairs();
    // The answers gathered in this transfer join the queue in one step.
    m_answers.insert(m_answers.end(), answers.begin(), answers.end());
    lock.unlock();
    m_answered.notify_all();
}

void Fx2Carrier::SaveEeprom() const {
    if (m_config.eepromImage.empty()) return;
    // Replaced whole, so that an interrupted write never leaves half an image.
    // The device has no way to report a failed save; the old image then stays.
    rux::WriteFileSafely(m_config.eepromImage.string(),
                         std::string_view(reinterpret_cast<const char*>(m_eeprom.data()), m_eeprom.size()), nullptr);
}

}  // namespace rux::sim
