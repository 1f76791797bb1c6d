// A USB carrier's board object: the open device and the operations other
// libraries reach through IFHwUsb - the controller's core and RAM, firmware,
// the boot EEPROM, bulk transfers, descriptor reports and the DSP loaders.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CyUSBDevice.h"
#include "Event.h"
#include "IFHwUsb.h"
#include "RuxCfgLoad.h"
#include "RuxTimInfoLoad.h"
#include "UsbBoardOwner.h"

// The module flash behind a carrier, as the driver library attaches it to a board:
// the board's flash operations are served by it.
class IUsbBoardFlash {
public:
    virtual ~IUsbBoardFlash() = default;
    virtual int Erase() = 0;
    virtual int EraseBlock(int position) = 0;
    virtual int ProgramBlock(const char* fileName, int position, int versionMajor, int versionMinor) = 0;
    virtual void SetProgressCallback(FlashProgressCallback callback, void* context) = 0;
    virtual void GetProgressCallback(FlashProgressCallback* callback, void** context) = 0;
    virtual int GetBlockText(int position, char* buffer, unsigned* size) = 0;
    virtual const char* GetStatusText() = 0;
};

class CHwUsb : public KorvellaIFHwUsb, public rux::usb::CCyUSBDevice {
public:
    // Opens device 0 of the kind on the way (the list opens every board again),
    // then binds RuxTimInfo.dll and RuxCfg.dll: raises 0x80002 / 0x80003 when either
    // is missing. owner may be null: the shipped firmware folder is used then.
    CHwUsb(int index, IUsbBoardOwner* owner, void* notifyWindow, int kind);
    ~CHwUsb() override;

    // Opens the carrier, resetting its port and trying once more. The first open
    // takes the device at the stored index and learns the carrier's identity (its
    // place on the bus and its serial); every later one opens only the device at
    // that place, and a device there with another serial is another carrier: the
    // board stays closed.
    bool OpenWithRetry();
    // 1 present (the carrier opened again), 2 absent. Waits for a transfer under
    // way on this board: its device is never closed beneath it.
    int CheckPresence();
    // Closes the device (giving its interface back), after any transfer under way on it.
    void CloseDevice();
    // The carrier's identity; empty until it was first opened.
    std::string IdentityPlace() const;
    std::string IdentitySerial() const;
    // Gives the board a carrier to be (before its first open), or moves it to the
    // place where the carrier came back (found there by its serial).
    void SetIdentity(const std::string& place, const std::string& serial);
    // Claims the USB interface for this program, also across reopenings until
    // ReleaseInterface; false when the kernel refuses (another program holds it).
    bool ClaimInterface();
    void ReleaseInterface();
    // The module flash's operations; the board owns it and drops it first.
    void AttachFlash(std::unique_ptr<IUsbBoardFlash> flash) { m_flash = std::move(flash); }
    void SignalArrival() { m_arrival.Set(); }
    // Whether the last firmware load that waited for its carrier saw it come back
    // (rather than giving up at the limit or only sleeping).
    bool CameBack() const { return m_cameBack.load(); }
    rux::Event& ArrivalEvent() { return m_arrival; }
    // A carrier just found settles before anything but a reset reaches it; the
    // reset, which waits longer than that itself, goes out at once.
    void SettleUntil(std::chrono::steady_clock::time_point settled);
    // Time passes through here (tests put a clock of their own in place; the
    // reset's waits then cannot be abandoned by Abort).
    void SetSleepFunction(std::function<void(int ms)> sleep) { m_sleep = std::move(sleep); }
    // The configuration store's board whose name equals the carrier's friendly
    // name, or -1: the reset delay of its first module then applies.
    int ConfigurationBoard();

    // IFHwUsb
    int Reset() override;
    int LoadCarrierFirmware() override;
    int GetIndex() override { return m_index; }
    bool IsOpen() override { return m_bOpen; }
    int Read(void* buffer, int count) override;
    int Write(const void* buffer, int count) override;
    int Abort() override;
    int LoadApplication(const char* fileName, int unused) override;
    int LoadCoffFile(const char* fileName, const char* moduleType, IFLoadProgress* progress) override;
    int LoadCoffImage(bool bootTable, const void* image, int size, const char* moduleType,
                      IFLoadProgress* progress) override;
    int LoadCoffFileBootTable(const char* fileName, const char* moduleType, IFLoadProgress* progress) override;
    int WriteConfigurationReport(const char* fileName) override;
    int WriteDeviceReport(const char* fileName) override;
    int WritePipeReport(const char* fileName) override;
    int SaveRam(const char* fileName) override;
    int LoadFirmwareFile(const char* fileName) override;
    int WriteScratch(void* buffer, int* count, int offset, bool release) override;
    int ReadScratch(void* buffer, int* count, int offset, bool release) override;
    // The module flash behind the carrier is driven by the flash engine that the
    // driver library attaches; without it these answer as a board without one.
    int FlashErase() override;
    int FlashEraseBlock(int position) override;
    int FlashProgramBlock(const char* fileName, int position, int versionMajor, int versionMinor) override;
    void SetFlashProgressCallback(FlashProgressCallback callback, void* context) override;
    void GetFlashProgressCallback(FlashProgressCallback* callback, void** context) override;
    int FlashGetBlockText(int position, char* buffer, unsigned* size) override;
    const char* FlashGetStatusText() override;

    // KorvellaIFHwUsb
    int ReadEepromToFile(const char* fileName) override;
    int ProgramEeprom(const char* fileName) override;
    int GetEepromVersion(int* low, int* high) override;
    int GetFileVersion(const char* fileName, int* low, int* high) override;
    int VerifyEeprom(const char* fileName) override;
    bool IsEepromImage(const char* fileName) override;
    int EraseEeprom() override;
    int DownloadRam(const void* data, int count, bool run, bool wait) override;
    int UploadRam(void* buffer, int* count, bool release) override;
    int ResetCpu() override;
    int ReadTimed(void* buffer, int count, int timeoutMs) override;
    int WriteTimed(const void* buffer, int count, int timeoutMs) override;

    static constexpr int kEepromSize = 0x4000;
    static constexpr int kEepromBlock = 64;

private:
    void RequireControl();
    // One vendor request on the control endpoint; false when it failed. Waits
    // until the carrier has settled, unless the request may go out before.
    bool Vendor(uint8_t request, uint16_t value, bool in, uint8_t* data, int* length, bool whileSettling = false);
    void WaitSettled();
    void Sleep(int ms);
    // A wait of Reset; false when an Abort ended it.
    bool ResetWait(int ms);
    void Hold(bool hold);
    void LoadEepromFirmware();
    std::vector<uint8_t> ReadEeprom(int count);
    void WriteEepromBlock(uint16_t address, const uint8_t* block);
    int BulkLoop(rux::usb::CCyUSBEndPoint* ep, uint8_t* data, int count, std::atomic<bool>& abort);
    rux::usb::CCyBulkEndPoint* RequireBulk(bool in);
    bool OpenInterfaces();
    std::string FirmwareFor(int model);
    std::string EepromFirmware();
    // DSP application boot (the .app form).
    void SendApplication(std::vector<uint8_t>& data);
    std::string TypeName(uint32_t type);

    bool SameCarrier() const;

    std::atomic<bool> m_bOpen{false};
    std::string m_idPlace;   // under m_transferLock
    std::string m_idSerial;
    bool m_interfaceWanted = false;
    std::atomic<bool> m_cameBack{false};
    IUsbBoardOwner* m_owner;
    int m_index;
    rux::Event m_arrival;
    std::atomic<bool> m_writeAbort{false};
    std::atomic<bool> m_readAbort{false};
    int m_cfgBoard = -1;
    std::unique_ptr<CRuxTimInfoLoad> m_timLoad;
    std::unique_ptr<CRuxCfgLoad> m_cfgLoad;
    IFTimInfo* m_tim = nullptr;
    IFCfg* m_cfg = nullptr;
    std::function<void(int)> m_sleep;  // empty: real time
    // Set by Abort: a reset waiting for its module gives up (the program closes).
    rux::Event m_resetAbandoned{rux::Event::Reset::Manual};
    // When the carrier has settled after it was found (steady clock, ns); 0: it has.
    std::atomic<int64_t> m_settledAt{0};
    // Held by every transfer, control and bulk, and by whatever closes or reopens the device.
    mutable std::recursive_mutex m_transferLock;
    // Held while the endpoints change or are aborted: an abort comes from another
    // thread while a transfer holds m_transferLock.
    std::recursive_mutex m_endpointLock;
    std::unique_ptr<IUsbBoardFlash> m_flash;
};
