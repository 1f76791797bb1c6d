// What a flash object asks of the system that made it. The flash object knows
// its system only through this, so that the system alone knows its flash objects.
#pragma once

namespace ffm {

class FlashHost {
public:
    // Around an FPGA reconfiguration: the carrier drops its power-good line while
    // the FPGA loads, so the driver's hardware status reports are held back.
    virtual void DriverStartScan() = 0;
    virtual void DriverStopScan() = 0;

protected:
    ~FlashHost() = default;
};

}  // namespace ffm
