// The module flash on a USB carrier: a flash engine of its own per board whose
// words travel over that board's bulk pipes, so each engine reaches only its board.
#pragma once

#include <cstdint>

#include "HwUsb.h"
#include "IFFlashFpga.h"

namespace rux::usb {

class CFlash final : public IUsbBoardFlash {
public:
    // board outlives the flash (the board owns it).
    explicit CFlash(IFHwUsb* board);
    ~CFlash() override;
    CFlash(const CFlash&) = delete;
    CFlash& operator=(const CFlash&) = delete;

    // 0 done; 1 engine missing or the engine failed.
    int Erase() override;
    // 1 also when no block has that position: nothing is erased then.
    int EraseBlock(int position) override;
    int ProgramBlock(const char* fileName, int position, int versionMajor, int versionMinor) override;
    void SetProgressCallback(FlashProgressCallback callback, void* context) override;
    void GetProgressCallback(FlashProgressCallback* callback, void** context) override;
    // 0 text copied, 1 buffer too small (*size set to the text's length),
    // 2 no engine or no block there, 3 the flash could not be read.
    int GetBlockText(int position, char* buffer, unsigned* size) override;
    const char* GetStatusText() override;

    // The board's word port (the context is the board), for tests.
    static const FlashPortFunctions kPort;

private:
    IFHwUsb* m_board;
    IFFlashFpga* m_engine = nullptr;
};

}  // namespace rux::usb
