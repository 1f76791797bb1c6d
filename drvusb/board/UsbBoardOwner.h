// What a board object asks of the board list that made it: whether the list is
// open (then the list's refresh pass signals a board's arrival after it enumerated
// again) and where the firmware files are.
#pragma once

#include <string>

class IUsbBoardOwner {
public:
    virtual bool IsListOpen() = 0;
    // 148: carrier firmware A, 144: carrier firmware B, anything else "".
    virtual std::string FirmwarePath(int model) = 0;
    virtual std::string EepromFirmwarePath() = 0;

protected:
    ~IUsbBoardOwner() = default;
};
