/*
 * CHwUsb drives one carrier through the CCyUSBDevice it extends. Opening goes by list index only
 * until a place is known, then by that place, and a device whose serial differs from the stored
 * one is closed again. Controller RAM, the core's hold bit and a scratch area are reached by one
 * vendor control request carrying the address as value; loading RAM holds the core, and running it
 * can cycle the port and wait for the carrier to return. EEPROM access loads EEPROM firmware into
 * RAM first, and bulk reads and writes loop in pieces until done, stalled, failed or aborted.
 * Where both locks are taken, m_transferLock comes before m_endpointLock.
 */
#include "HwUsb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <thread>

#include "CarrierIds.h"
#include "FirmwarePaths.h"
#include "Hex.h"
#include "RuxExc.h"
#include "SafeWrite.h"

using rux::usb::CCyBulkEndPoint;
using rux::usb::CCyUSBEndPoint;

namespace {
// Codes passed to RUX_RAISE, one for each kind of failure raised below.
constexpr uint32_t kNoControlEndpoint = 0xE0001;
constexpr uint32_t kInvalidBuffer = 0xE0002;
constexpr uint32_t kInvalidFile = 0xE0003;
constexpr uint32_t kReadFailed = 0xE0004;
constexpr uint32_t kWriteFailed = 0xE0005;
constexpr uint32_t kNoBuffer = 0xE0006;
constexpr uint32_t kNoEeprom = 0xE0007;
constexpr uint32_t kNoBulkEndpoint = 0xE0008;

// kFirmwareLoad moves bytes to or from controller memory at the address given as request value;
// the hold register and the scratch area are reached through it as well.
constexpr uint8_t kFirmwareLoad = 0xA0;
constexpr uint8_t kEepromAccess = 0xA9;
constexpr uint8_t kCarrierReset = 0xB0;
constexpr uint16_t kHoldRegister = 0xE600;
constexpr uint16_t kScratch = 0xE000;
constexpr int kScratchSize = 512;
constexpr int kRamSize = 0x4000;
// Control requests move at most 64 bytes each; bulk transfers are cut into pieces of 0x100000
// bytes.
constexpr int kControlPiece = 64;
constexpr int kBulkPiece = 0x100000;
constexpr int kPipeTransferSize = 0x10000;
constexpr int kBulkTimeoutMs = 1000;
constexpr int kListArrivalWaitMs = 10000;
constexpr int kUnlistedArrivalWaitMs = 3000;
constexpr int kResetSettleMs = 2500;
// Offsets of the two version bytes in an image file and in the EEPROM.
constexpr int kVersionLow = 5;
constexpr int kVersionHigh = 6;

// Turns an allocation failure into the kNoBuffer error instead of letting std::bad_alloc escape.
std::vector<uint8_t> AllocateBuffer(size_t size) {
    try {
        return std::vector<uint8_t>(size, 0);
    } catch (const std::bad_alloc&) {
        RUX_RAISE(kNoBuffer);
    }
}

// The whole file, or false when it cannot be opened or read.
bool ReadFile(const char* path, std::vector<uint8_t>* out) {
    if (!path) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    try {
        // An allocation failure while filling the vector reports false instead of throwing.
        out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return !in.bad();
}

bool IsImage(const std::vector<uint8_t>& bytes) {
    return !bytes.empty() && (bytes[0] == 0xC0 || bytes[0] == 0xC2);
}

// An image must reach its version bytes: a shorter one would put a boot record
// without its identity in the EEPROM.
bool IsCompleteImage(const std::vector<uint8_t>& bytes) {
    return IsImage(bytes) && bytes.size() > static_cast<size_t>(kVersionHigh);
}
}  // namespace

// Both loaders exist from construction, so Reset and the destructor use them without a null check.
CHwUsb::CHwUsb(int index, IUsbBoardOwner* owner, void* notifyWindow, int kind)
    : CCyUSBDevice(notifyWindow, kind, true),
      m_owner(owner),
      m_index(index) {
    m_timLoad = std::make_unique<CRuxTimInfoLoad>();
    m_cfgLoad = std::make_unique<CRuxCfgLoad>();
}

CHwUsb::~CHwUsb() {
    // The flash's engine may still be moving words: it goes before the device.
    m_flash.reset();
    // Each handle is closed through its loader's close function, when there is one, before the
    // loaders go.
    if (m_tim && m_timLoad->RuxTimInfoClose) m_timLoad->RuxTimInfoClose(m_tim);
    if (m_cfg && m_cfgLoad->RuxCfgClose) m_cfgLoad->RuxCfgClose(m_cfg);
    m_timLoad.reset();
    m_cfgLoad.reset();
    Close();
}

bool CHwUsb::OpenWithRetry() {
    std::lock_guard<std::recursive_mutex> transfers(m_transferLock);
    std::lock_guard<std::recursive_mutex> endpoints(m_endpointLock);
    // Only the first open goes by index: a list position names nothing once
    // carriers come and go.
    const bool known = !m_idPlace.empty();
    auto open = [&] { return known ? OpenAt(m_idPlace) : Open(static_cast<uint8_t>(m_index)); };
    bool ok = open();
    // One retry after a port reset, for a carrier that did not open the first time.
    if (!ok) {
        ResetPort();
        ok = open();
    }
    if (ok && !SameCarrier()) {
        Close();
        ok = false;
    }
    if (ok) {
        // The serial is stored only when the device shows one, so a device without a serial keeps
        // the one recorded earlier.
        m_idPlace = Place();
        if (!Serial().empty()) m_idSerial = Serial();
        // A claim asked for through ClaimInterface is made again on the new connection.
        if (m_interfaceWanted && Connection()) Connection()->ClaimInterface();
    }
    m_bOpen = ok;
    return ok;
}

// A stored serial "A1" against a device showing "B2" is another carrier, and OpenWithRetry closes
// it.
bool CHwUsb::SameCarrier() const {
    // A carrier without a serial (its boot loader shows none) is known by its place alone.
    return m_idSerial.empty() || Serial().empty() || Serial() == m_idSerial;
}

// 1 when the carrier could be opened again, else 2.
int CHwUsb::CheckPresence() { return OpenWithRetry() ? 1 : 2; }

void CHwUsb::CloseDevice() {
    std::lock_guard<std::recursive_mutex> transfers(m_transferLock);
    std::lock_guard<std::recursive_mutex> endpoints(m_endpointLock);
    // Cleared so a later OpenWithRetry does not claim the interface again.
    m_interfaceWanted = false;
    Close();
    m_bOpen = false;
}

std::string CHwUsb::IdentityPlace() const {
    std::lock_guard<std::recursive_mutex> transfers(m_transferLock);
    return m_idPlace;
}

std::string CHwUsb::IdentitySerial() const {
    std::lock_guard<std::recursive_mutex> transfers(m_transferLock);
    return m_idSerial;
}

// A place set before the first open makes OpenWithRetry go by place instead of index; an empty
// serial accepts any device found there.
void CHwUsb::SetIdentity(const std::string& place, const std::string& serial) {
    std::lock_guard<std::recursive_mutex> transfers(m_transferLock);
    m_idPlace = place;
    m_idSerial = serial;
}

bool CHwUsb::ClaimInterface() {
    std::lock_guard<std::recursive_mutex> transfers(m_transferLock);
    if (!Connection() || !Connection()->ClaimInterface()) return false;
    // Remembered so OpenWithRetry claims the interface again after reopening.
    m_interfaceWanted = true;
    return true;
}

void CHwUsb::ReleaseInterface() {
    std::lock_guard<std::recursive_mutex> transfers(m_transferLock);
    m_interfaceWanted = false;
    if (Connection()) Connection()->ReleaseInterface();
}

// Without a flash engine each call fails: 1 for the operations, 2 for the block text and "unknown"
// for the status text.
int CHwUsb::FlashErase() { return m_flash ? m_flash->Erase() : 1; }
int CHwUsb::FlashEraseBlock(int position) { return m_flash ? m_flash->EraseBlock(position) : 1; }
int CHwUsb::FlashProgramBlock(const char* fileName, int position, int versionMajor, int versionMinor) {
    return m_flash ? m_flash->ProgramBlock(fileName, position, versionMajor, versionMinor) : 1;
}
void CHwUsb::SetFlashProgressCallback(FlashProgressCallback callback, void* context) {
    if (m_flash) m_flash->SetProgressCallback(callback, context);
}
void CHwUsb::GetFlashProgressCallback(FlashProgressCallback* callback, void** context) {
    if (m_flash) m_flash->GetProgressCallback(callback, context);
}
int CHwUsb::FlashGetBlockText(int position, char* buffer, unsigned* size) {
    return m_flash ? m_flash->GetBlockText(position, buffer, size) : 2;
}
const char* CHwUsb::FlashGetStatusText() { return m_flash ? m_flash->GetStatusText() : "unknown"; }

void CHwUsb::RequireControl() {
    // A presence check may be reopening the device: its endpoints are there again after it.
    std::lock_guard<std::recursive_mutex> transfer(m_transferLock);
    if (!ControlEndPt) RUX_RAISE(kNoControlEndpoint);
}

void CHwUsb::SettleUntil(std::chrono::steady_clock::time_point settled) {
    // Stored as the steady clock's tick count in an atomic; 0 means nothing to wait for.
    m_settledAt = settled.time_since_epoch().count();
}

void CHwUsb::WaitSettled() {
    const int64_t settled = m_settledAt.load();
    if (settled == 0) return;
    const auto at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(settled));
    const auto left = at - std::chrono::steady_clock::now();
    if (left > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(left);
    // Cleared once waited out, so only the first request after a settle deadline pays for it.
    m_settledAt = 0;
}

bool CHwUsb::Vendor(uint8_t request, uint16_t value, bool in, uint8_t* data, int* length, bool whileSettling) {
    // Requests sent while settling skip the wait; Reset sends one that way.
    if (!whileSettling) WaitSettled();
    // The presence check reopens the device under the same lock: the control
    // endpoint stays while the request runs.
    std::lock_guard<std::recursive_mutex> transfer(m_transferLock);
    if (!ControlEndPt) {
        *length = 0;
        return false;
    }
    // A vendor request to the device with index 0, its direction taken from in; Transfer moves the
    // data and updates *length.
    ControlEndPt->Target = 0;
    ControlEndPt->ReqType = 2;
    ControlEndPt->Direction = in ? 1 : 0;
    ControlEndPt->ReqCode = request;
    ControlEndPt->Value = value;
    ControlEndPt->Index = 0;
    return ControlEndPt->Transfer(data, length);
}

void CHwUsb::Hold(bool hold) {
    RequireControl();
    // Value 1 holds the controller's core and 0 releases it, written as one byte at kHoldRegister.
    uint8_t byte = hold ? 1 : 0;
    int len = 1;
    if (!Vendor(kFirmwareLoad, kHoldRegister, false, &byte, &len)) RUX_RAISE(kWriteFailed);
}

int CHwUsb::DownloadRam(const void* data, int count, bool run, bool wait) {
    RequireControl();
    if (!data) RUX_RAISE(kInvalidBuffer);
    Hold(true);
    // Pieces are written at rising addresses: 150 bytes go as 64 at 0, 64 at 64 and 22 at 128.
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint8_t piece[kControlPiece];
    for (int at = 0; at < count;) {
        int len = std::min(kControlPiece, count - at);
        std::memcpy(piece, bytes + at, static_cast<size_t>(len));
        // A request that moved nothing would never finish the image.
        if (!Vendor(kFirmwareLoad, static_cast<uint16_t>(at), false, piece, &len) || len <= 0)
            RUX_RAISE(kWriteFailed);
        at += len;
    }
    if (run) {
        // An arrival signalled before this download is not the one to wait for.
        if (wait) m_arrival.ResetEvent();
        // Releasing the hold starts the downloaded code.
        Hold(false);
        if (wait) {
            bool cycled;
            {
                std::lock_guard<std::recursive_mutex> transfer(m_transferLock);
                cycled = CyclePort();
            }
            if (!cycled) RUX_RAISE(kWriteFailed);  // the carrier did not enumerate again
            // With a device list open an arrival event can come, so up to 10 s are waited and
            // m_cameBack records whether the carrier returned; otherwise 3 s pass and it counts as
            // not seen.
            if (m_owner && m_owner->IsListOpen()) {
                m_cameBack = m_arrival.Wait(kListArrivalWaitMs);
            } else {
                Sleep(kUnlistedArrivalWaitMs);
                m_cameBack = false;
            }
        }
    }
    return 0;
}

int CHwUsb::UploadRam(void* buffer, int* count, bool release) {
    RequireControl();
    if (!buffer || !count) RUX_RAISE(kInvalidBuffer);
    // The buffer must hold all of RAM: asking with 1000 bytes returns 1 and sets *count to 0x4000
    // for a second call.
    if (*count < kRamSize) {
        *count = kRamSize;
        return 1;
    }
    // The core is held while RAM is read and released afterwards only when release is true;
    // ReadEeprom keeps it held.
    Hold(true);
    auto* bytes = static_cast<uint8_t*>(buffer);
    int at = 0;
    while (at < *count) {
        int len = std::min(kControlPiece, *count - at);
        if (!Vendor(kFirmwareLoad, static_cast<uint16_t>(at), true, bytes + at, &len) || len <= 0)
            RUX_RAISE(kReadFailed);
        at += len;
    }
    *count = at;
    if (release) Hold(false);
    return 0;
}

int CHwUsb::SaveRam(const char* fileName) {
    // Reads all of RAM, releasing the core afterwards, then writes it through SafeWriter; a failed
    // open, write or commit raises kInvalidFile.
    std::vector<uint8_t> ram = AllocateBuffer(kRamSize);
    int count = kRamSize;
    UploadRam(ram.data(), &count, true);
    rux::SafeWriter out(fileName ? fileName : "");
    if (!fileName || !out.Open()) RUX_RAISE(kInvalidFile);
    if (!out.Write(ram.data(), static_cast<size_t>(count)) || !out.Commit()) RUX_RAISE(kInvalidFile);
    return 0;
}

int CHwUsb::WriteScratch(void* buffer, int* count, int offset, bool release) {
    RequireControl();
    if (!buffer || !count) RUX_RAISE(kInvalidBuffer);
    // An offset outside the 512-byte area falls back to 0 and the length is cut to what fits:
    // offset 500 with *count 100 writes 12 bytes at kScratch + 500.
    if (offset < 0 || offset >= kScratchSize) offset = 0;
    int len = std::clamp(*count, 0, kScratchSize - offset);
    Hold(true);
    if (!Vendor(kFirmwareLoad, static_cast<uint16_t>(kScratch + offset), false, static_cast<uint8_t*>(buffer), &len))
        RUX_RAISE(kWriteFailed);
    *count = len;
    if (release) Hold(false);
    return 0;
}

int CHwUsb::ReadScratch(void* buffer, int* count, int offset, bool release) {
    RequireControl();
    if (!buffer || !count) RUX_RAISE(kInvalidBuffer);
    if (offset < 0 || offset >= kScratchSize) offset = 0;
    // Same offset and length rules as WriteScratch; *count returns the bytes read.
    int len = std::clamp(*count, 0, kScratchSize - offset);
    Hold(true);
    if (!Vendor(kFirmwareLoad, static_cast<uint16_t>(kScratch + offset), true, static_cast<uint8_t*>(buffer), &len))
        RUX_RAISE(kReadFailed);
    *count = len;
    if (release) Hold(false);
    return 0;
}

int CHwUsb::ResetCpu() {
    // Holding then releasing the core restarts it; failures are ignored and 0 is always returned.
    try {
        Hold(true);
        Hold(false);
    } catch (const RUXExc&) {
    }
    return 0;
}

int CHwUsb::LoadFirmwareFile(const char* fileName) {
    RequireControl();
    std::vector<uint8_t> image = ReadFirmwareImage(fileName);
    // Runs the image and waits for the carrier to enumerate again.
    return DownloadRam(image.data(), static_cast<int>(image.size()), true, true);
}

std::string CHwUsb::FirmwareFor(int model) {
    // An owner may choose the firmware paths; without one the default folder is used.
    return m_owner ? m_owner->FirmwarePath(model) : rux::usb::DefaultFirmwarePath(model);
}

std::string CHwUsb::EepromFirmware() {
    return m_owner ? m_owner->EepromFirmwarePath() : rux::usb::DefaultEepromFirmwarePath();
}

int CHwUsb::LoadCarrierFirmware() {
    // Only the carrier vendor's products get firmware; a product not in the table, or whose row
    // says None, returns 0 without loading.
    if (VendorID != rux::usb::kKorvellaVendorId) return 0;
    const rux::usb::CarrierId* id = rux::usb::FindCarrierId(VendorID, ProductID);
    if (!id || id->firmware == rux::usb::CarrierFirmware::None) return 0;
    // A row marked A loads the kFirmwareModelA file, one marked B the kFirmwareModelB file.
    const int model = id->firmware == rux::usb::CarrierFirmware::A ? rux::usb::kFirmwareModelA : rux::usb::kFirmwareModelB;
    return LoadFirmwareFile(FirmwareFor(model).c_str());
}

int CHwUsb::ConfigurationBoard() {
    // Finds the configuration board whose name equals the device's FriendlyName; -1 when there is
    // no configuration, no name or no match.
    if (!m_cfg) return -1;
    uint32_t boards = 0;
    if (m_cfg->GetBoardCount(&boards) != 0) return -1;
    for (uint32_t b = 0; b < boards; ++b) {
        char name[256] = {};
        uint32_t size = sizeof name;
        if (m_cfg->GetBoardName(b, name, &size) == 0 && FriendlyName[0] != '\0' &&
            std::strncmp(name, FriendlyName, sizeof name) == 0)
            return static_cast<int>(b);
    }
    return -1;
}

void CHwUsb::Sleep(int ms) {
    // m_sleep, when set, replaces every real wait.
    if (m_sleep)
        m_sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool CHwUsb::ResetWait(int ms) {
    if (m_sleep) {
        m_sleep(ms);
        return true;
    }
    // True when the whole wait passed, false when Abort set m_resetAbandoned during it.
    return !m_resetAbandoned.Wait(ms);
}

int CHwUsb::Reset() {
    RequireControl();
    // Only an abort that comes while this reset waits ends it early.
    m_resetAbandoned.ResetEvent();
    uint8_t command = 0x04;
    int len = 1;
    // Sent while the carrier may still be settling from being found: the wait
    // below covers that too, so a reset right after the list is made costs no more.
    Vendor(kCarrierReset, 0, false, &command, &len, true);  // the outcome does not matter
    try {
        // Both handles are opened on the first reset and kept until destruction; the first
        // module's ResetDelay, in ms, is waited before the common settle time.
        if (!m_tim) m_tim = m_timLoad->RuxTimInfoOpen(0);
        if (!m_cfg) m_cfg = m_cfgLoad->RuxCfgOpen();
        m_cfgBoard = ConfigurationBoard();
        if (m_tim && m_cfg && m_cfgBoard >= 0) {
            const auto board = static_cast<uint32_t>(m_cfgBoard);
            uint32_t modules = 0;
            if (m_cfg->GetTimCount(board, &modules) == 0 && modules > 0) {
                char type[128] = {};
                uint32_t size = sizeof type;
                if (m_cfg->GetTimName(board, 0, type, &size) == 0) {
                    // Terminates the name even when GetTimName filled the whole buffer.
                    type[sizeof type - 1] = '\0';
                    if (IFTimModule* module = m_tim->GetModuleByName(type)) {
                        int delay = 0;
                        try {
                            // A module without ResetDelay gets no extra wait.
                            delay = module->GetInt("ResetDelay", 0);
                        } catch (const except_int_not_found&) {
                            delay = 0;
                        }
                        if (delay > 0) ResetWait(delay);
                    }
                }
            }
        }
    } catch (...) {
        // The reset delay is a courtesy to the module; without it the reset goes on.
    }
    // A program that closes does not wait for a module it will never use.
    if (m_resetAbandoned.IsSet() || !ResetWait(kResetSettleMs)) return 0;
    // Data left in the IN pipe from before the reset is read with 1 ms time-outs and dropped until
    // a read brings nothing.
    uint8_t drain[512];
    while (ReadTimed(drain, sizeof drain, 1) > 0) {
    }
    return 0;
}

CCyBulkEndPoint* CHwUsb::RequireBulk(bool in) {
    // Bulk transfers first wait out any settle deadline.
    WaitSettled();
    CCyBulkEndPoint* ep = in ? BulkInEndPt : BulkOutEndPt;
    if (!ep) RUX_RAISE(kNoBulkEndpoint);
    return ep;
}

int CHwUsb::BulkLoop(CCyUSBEndPoint* ep, uint8_t* data, int count, std::atomic<bool>& abort) {
    using rux::usb::UsbStatus;
    using rux::usb::UsbdStatusOf;
    // Cleared at the start and again at the end, so only an Abort that arrives during the loop
    // stops it.
    abort = false;
    int done = 0;
    while (done < count && !abort) {
        ep->TimeOut = kBulkTimeoutMs;
        ep->SetTransferSize(kPipeTransferSize);
        // Pieces of at most 0x100000 bytes: 0x250000 bytes go as two full pieces and 0x50000. len
        // returns what was moved, also after a failure.
        int len = std::min(kBulkPiece, count - done);
        const bool ok = ep->Transfer(data + done, &len);
        done += len;
        // A timed-out or cancelled piece lets the loop go on from the bytes done.
        if (ok) continue;
        // A pipe that stalled is halted until cleared: clear it once and end here
        // (the caller sees the short count); resubmitting would only stall again.
        if (ep->UsbdStatus == UsbdStatusOf(UsbStatus::Stall)) {
            ep->ResetPipe();
            break;
        }
        // A carrier that left the bus, or a pipe this program may not use, answers
        // nothing ever again: stop instead of spinning. Only a time-out is waited out.
        if (ep->UsbdStatus != UsbdStatusOf(UsbStatus::Timeout) && ep->UsbdStatus != UsbdStatusOf(UsbStatus::Cancelled))
            break;
    }
    abort = false;
    return done;
}

int CHwUsb::Read(void* buffer, int count) {
    // The transfer lock is held for the whole loop, so reads, writes and the timed calls never
    // overlap; Abort takes only the endpoint lock and can run meanwhile.
    std::lock_guard<std::recursive_mutex> transfer(m_transferLock);
    CCyBulkEndPoint* ep = RequireBulk(true);
    // A null buffer is accepted only with count 0.
    if (!buffer && count > 0) RUX_RAISE(kInvalidBuffer);
    return BulkLoop(ep, static_cast<uint8_t*>(buffer), count, m_readAbort);
}

int CHwUsb::Write(const void* buffer, int count) {
    std::lock_guard<std::recursive_mutex> transfer(m_transferLock);
    CCyBulkEndPoint* ep = RequireBulk(false);
    if (!buffer && count > 0) RUX_RAISE(kInvalidBuffer);
    // The pipe only reads from the buffer on the way out.
    return BulkLoop(ep, static_cast<uint8_t*>(const_cast<void*>(buffer)), count, m_writeAbort);
}

int CHwUsb::ReadTimed(void* buffer, int count, int timeoutMs) {
    std::lock_guard<std::recursive_mutex> transfer(m_transferLock);
    CCyBulkEndPoint* ep = RequireBulk(true);
    // One transfer with the caller's time-out; its outcome shows only in the returned count.
    ep->TimeOut = timeoutMs;
    ep->SetTransferSize(kPipeTransferSize);
    int len = count;
    ep->Transfer(static_cast<uint8_t*>(buffer), &len);
    return len;
}

int CHwUsb::WriteTimed(const void* buffer, int count, int timeoutMs) {
    std::lock_guard<std::recursive_mutex> transfer(m_transferLock);
    CCyBulkEndPoint* ep = RequireBulk(false);
    ep->TimeOut = timeoutMs;
    ep->SetTransferSize(kPipeTransferSize);
    int len = count;
    ep->Transfer(static_cast<uint8_t*>(const_cast<void*>(buffer)), &len);
    return len;
}

int CHwUsb::Abort() {
    // Set first so a Reset waiting in ResetWait returns at once.
    m_resetAbandoned.Set();
    std::lock_guard<std::recursive_mutex> endpoints(m_endpointLock);
    const int count = EndPointCount();
    if (!EndPoints || count == 0) return 0;
    m_writeAbort = true;
    m_readAbort = true;
    // The pipes' time-outs belong to the transfer under way (its thread sets them):
    // the abort flags end its loop instead.
    for (int i = 1; i < count; ++i) {
        // Entry 0, the control endpoint, is left alone; each other pipe has its transfers
        // cancelled and its halt cleared.
        EndPoints[i]->AbortPipe();
        EndPoints[i]->ResetPipe();
    }
    return 0;
}

// --- The boot EEPROM ---

void CHwUsb::LoadEepromFirmware() {
    RequireControl();
    std::vector<uint8_t> image = ReadFirmwareImage(EepromFirmware().c_str());
    // Runs the EEPROM firmware without waiting for the carrier to enumerate again.
    DownloadRam(image.data(), static_cast<int>(image.size()), true, false);
}

std::vector<uint8_t> CHwUsb::ReadEeprom(int count) {
    std::vector<uint8_t> saved = AllocateBuffer(kRamSize);
    int ramCount = kRamSize;
    // RAM is saved with the core still held, because the EEPROM firmware overwrites it.
    UploadRam(saved.data(), &ramCount, false);
    LoadEepromFirmware();
    RequireControl();
    std::vector<uint8_t> data = AllocateBuffer(static_cast<size_t>(count));
    int len = count;
    // Reads from EEPROM address 0; the reply may be shorter than count, and the result is cut to
    // what came.
    if (!Vendor(kEepromAccess, 0, true, data.data(), &len) || len <= 0) RUX_RAISE(kReadFailed);
    data.resize(static_cast<size_t>(len));
    // The carrier's own code goes back into RAM; its core stays held until restarted.
    DownloadRam(saved.data(), ramCount, false, false);
    return data;
}

void CHwUsb::WriteEepromBlock(uint16_t address, const uint8_t* block) {
    // The EEPROM firmware is loaded again for every block, so programming and erasing reload it
    // block by block.
    LoadEepromFirmware();
    // A probe read at the block address must succeed, and four bytes of 0xCD there raise kNoEeprom
    // before anything is written.
    uint8_t probe[4] = {};
    int len = sizeof probe;
    if (!Vendor(kEepromAccess, address, true, probe, &len) || len <= 0) RUX_RAISE(kReadFailed);
    if (probe[0] == 0xCD && probe[1] == 0xCD && probe[2] == 0xCD && probe[3] == 0xCD) RUX_RAISE(kNoEeprom);
    uint8_t data[kEepromBlock];
    std::memcpy(data, block, sizeof data);
    len = kEepromBlock;
    if (!Vendor(kEepromAccess, address, false, data, &len)) RUX_RAISE(kWriteFailed);
}

bool CHwUsb::IsEepromImage(const char* fileName) {
    if (!fileName) return false;
    std::ifstream in(fileName, std::ios::binary);
    char first = 0;
    if (!in || !in.get(first)) return false;
    // Only the first byte is checked; the length is checked after the whole file is read.
    const auto b = static_cast<uint8_t>(first);
    return b == 0xC0 || b == 0xC2;
}

int CHwUsb::GetFileVersion(const char* fileName, int* low, int* high) {
    std::vector<uint8_t> bytes;
    // 2 for an unreadable file, 3 for an incomplete image, 0 once both version bytes are read.
    if (!ReadFile(fileName, &bytes)) return 2;
    if (!IsCompleteImage(bytes)) return 3;
    if (low) *low = bytes[kVersionLow];
    if (high) *high = bytes[kVersionHigh];
    return 0;
}

int CHwUsb::GetEepromVersion(int* low, int* high) {
    try {
        // The first eight EEPROM bytes include both version bytes; a failure or short read gives
        // 6.
        std::vector<uint8_t> head = ReadEeprom(8);
        if (head.size() <= static_cast<size_t>(kVersionHigh)) return 6;
        if (low) *low = head[kVersionLow];
        if (high) *high = head[kVersionHigh];
        return 0;
    } catch (const RUXExc&) {
        return 6;
    }
}

int CHwUsb::ProgramEeprom(const char* fileName) {
    std::vector<uint8_t> bytes;
    // Return codes: 2 missing file, 3 not a complete image, 5 read or memory failure, 7 a block
    // write failed, 0 done.
    if (!fileName || !std::ifstream(fileName)) return 2;
    if (!IsEepromImage(fileName)) return 3;
    if (!ReadFile(fileName, &bytes)) return 5;
    if (!IsCompleteImage(bytes)) return 3;
    // An image already a whole number of blocks long gets a full extra block of zeros.
    try {
        // Always at least one zero byte after the image, up to a whole block.
        bytes.resize(bytes.size() + kEepromBlock - bytes.size() % kEepromBlock, 0);
    } catch (const std::bad_alloc&) {
        return 5;
    }
    try {
        // Block addresses are cut to 16 bits.
        for (size_t at = 0; at < bytes.size(); at += kEepromBlock)
            WriteEepromBlock(static_cast<uint16_t>(at), bytes.data() + at);
    } catch (const RUXExc&) {
        return 7;
    }
    return 0;
}

int CHwUsb::VerifyEeprom(const char* fileName) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(fileName, &bytes)) return 2;
    if (!IsImage(bytes)) return 3;
    // Compares exactly the file's bytes with as many read back, so padding is not checked. Codes:
    // 2 unreadable, 3 not an image, 4 too large or different, 6 read failed.
    if (bytes.size() > static_cast<size_t>(kEepromSize)) return 4;  // cannot all be in the EEPROM
    try {
        std::vector<uint8_t> stored = ReadEeprom(static_cast<int>(bytes.size()));
        return stored == bytes ? 0 : 4;
    } catch (const RUXExc&) {
        return 6;
    }
}

int CHwUsb::EraseEeprom() {
    const uint8_t zeros[kEepromBlock] = {};
    try {
        // Every block up to kEepromSize is written with zeros; the first failure stops the loop
        // and returns 7.
        for (int at = 0; at < kEepromSize; at += kEepromBlock) WriteEepromBlock(static_cast<uint16_t>(at), zeros);
    } catch (const RUXExc&) {
        return 7;
    }
    return 0;
}

int CHwUsb::ReadEepromToFile(const char* fileName) {
    // 1 for no name or a file that cannot be opened or written; 6 when the EEPROM read fails.
    if (!fileName) return 1;
    // The dump goes to a new file first: an earlier dump under that name survives a failed read.
    rux::SafeWriter out(fileName);
    if (!out.Open()) return 1;
    std::vector<uint8_t> data;
    try {
        data = ReadEeprom(kEepromSize);
    } catch (const RUXExc&) {
        return 6;
    }
    if (!out.Write(data.data(), data.size()) || !out.Commit()) return 1;
    return 0;
}
