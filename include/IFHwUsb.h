// A carrier board attached over USB, as handed out by RuxDrvUsb.dll. The board
// object belongs to the driver library until RuxUsbCloseBoard or RuxUsbClose.
// Results are 32-bit signed unless stated; failures of transfers and loaders
// are raised as RuxExcept (caught as RUXExc&).
#pragma once

#include "IFFlashFpga.h"

// Progress of a DSP application boot: Progress(1, percent of sections sent).
class IFLoadProgress {
public:
    virtual void Progress(int kind, int value) = 0;

protected:
    ~IFLoadProgress() = default;
};

class IFHwUsb {
public:
    virtual ~IFHwUsb() {}
    virtual int Reset() = 0;
    // Loads the carrier firmware that matches the product id.
    virtual int LoadCarrierFirmware() = 0;
    virtual int GetIndex() = 0;
    virtual bool IsOpen() = 0;
    // Bulk IN until count bytes arrived or the read was aborted; bytes read.
    virtual int Read(void* buffer, int count) = 0;
    // Bulk OUT until count bytes left or the write was aborted; bytes written.
    virtual int Write(const void* buffer, int count) = 0;
    // Stops transfers in progress.
    virtual int Abort() = 0;
    // Boots a DSP application file; the second argument is ignored.
    virtual int LoadApplication(const char* fileName, int unused) = 0;
    // 2 when the device cannot be opened, otherwise 0. progress may be null.
    virtual int LoadCoffFile(const char* fileName, const char* moduleType, IFLoadProgress* progress) = 0;
    // The image is size bytes long: a loader never reads past what it was given.
    virtual int LoadCoffImage(bool bootTable, const void* image, int size, const char* moduleType,
                              IFLoadProgress* progress) = 0;
    virtual int LoadCoffFileBootTable(const char* fileName, const char* moduleType,
                                      IFLoadProgress* progress) = 0;
    virtual int WriteConfigurationReport(const char* fileName) = 0;
    virtual int WriteDeviceReport(const char* fileName) = 0;
    virtual int WritePipeReport(const char* fileName) = 0;
    // Writes the controller's first 16 KB of RAM to the file.
    virtual int SaveRam(const char* fileName) = 0;
    // Downloads a firmware file and starts it.
    virtual int LoadFirmwareFile(const char* fileName) = 0;
    // count is in/out: asked for, then transferred.
    virtual int WriteScratch(void* buffer, int* count, int offset, bool release) = 0;
    virtual int ReadScratch(void* buffer, int* count, int offset, bool release) = 0;
    virtual int FlashErase() = 0;
    virtual int FlashEraseBlock(int position) = 0;
    virtual int FlashProgramBlock(const char* fileName, int position, int versionMajor, int versionMinor) = 0;
    virtual void SetFlashProgressCallback(FlashProgressCallback callback, void* context) = 0;
    virtual void GetFlashProgressCallback(FlashProgressCallback* callback, void** context) = 0;
    // size is in/out: the buffer's size, then the text's length. 1 when the buffer is too small.
    virtual int FlashGetBlockText(int position, char* buffer, unsigned* size) = 0;
    virtual const char* FlashGetStatusText() = 0;
};

// The controller-level operations of the suite's own carriers.
class KorvellaIFHwUsb : public IFHwUsb {
public:
    // 0, 1 file cannot be created, 6 allocation or transfer failure.
    virtual int ReadEepromToFile(const char* fileName) = 0;
    // 0, 2 cannot open, 3 not an EEPROM image, 5 allocation or read failure, 7 transfer failure.
    virtual int ProgramEeprom(const char* fileName) = 0;
    // 0, 6 transfer failure.
    virtual int GetEepromVersion(int* low, int* high) = 0;
    // 0, 2 cannot open, 3 not an EEPROM image.
    virtual int GetFileVersion(const char* fileName, int* low, int* high) = 0;
    // 0 equal, 2 cannot open, 3 not an EEPROM image, 4 different, 6 allocation or transfer failure.
    virtual int VerifyEeprom(const char* fileName) = 0;
    virtual bool IsEepromImage(const char* fileName) = 0;
    // 0, 7 allocation or transfer failure.
    virtual int EraseEeprom() = 0;
    // Writes the controller's RAM from address 0.
    virtual int DownloadRam(const void* data, int count, bool run, bool wait) = 0;
    // 0, or 1 when *count is below 0x4000 (then set to 0x4000).
    virtual int UploadRam(void* buffer, int* count, bool release) = 0;
    // Holds then releases the core; failures are swallowed.
    virtual int ResetCpu() = 0;
    // One bulk transfer each; bytes moved.
    virtual int ReadTimed(void* buffer, int count, int timeoutMs) = 0;
    virtual int WriteTimed(const void* buffer, int count, int timeoutMs) = 0;
};
