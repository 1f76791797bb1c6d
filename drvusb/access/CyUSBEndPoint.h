// One pipe of an open device, created from its endpoint descriptor. Control and
// bulk endpoints move data; interrupt and isochronous ones are described only.
#pragma once

#include <cstdint>

#include "UsbBackend.h"

namespace rux::usb {

constexpr int kDefaultEndpointTimeoutMs = 10000;

class CCyUSBEndPoint {
public:
    // desc points at a 7-byte endpoint descriptor.
    CCyUSBEndPoint(UsbConnection* device, const uint8_t* desc);
    virtual ~CCyUSBEndPoint() = default;
    CCyUSBEndPoint(const CCyUSBEndPoint&) = delete;
    CCyUSBEndPoint& operator=(const CCyUSBEndPoint&) = delete;

    // length is in/out: asked for, then moved (also after a failure).
    bool Transfer(uint8_t* buffer, int* length);
    // Kept for the transfer size a pipe is given; rounded up to whole packets.
    bool SetTransferSize(int bytes);
    int TransferSize() const { return m_transferSize; }
    void AbortPipe();
    bool ResetPipe();

    UsbConnection* hDevice;
    uint8_t DscLen;
    uint8_t DscType;
    uint8_t Address;
    uint8_t Attributes;
    uint16_t MaxPktSize;     // bits 0-10 times one plus bits 11-12
    uint16_t PktsPerFrame;   // one plus bits 11-12
    uint8_t Interval;
    int TimeOut = kDefaultEndpointTimeoutMs;
    uint32_t UsbdStatus = 0;
    uint32_t NtStatus = 0;
    int BytesXferred = 0;
    bool bIn;                // address bit 7
    int XferMode = 1;        // 1 direct, 0 buffered

protected:
    virtual UsbResult Move(uint8_t* buffer, int length) = 0;

private:
    int m_transferSize = 0;
};

class CCyControlEndPoint final : public CCyUSBEndPoint {
public:
    CCyControlEndPoint(UsbConnection* device, uint8_t maxPacket0);
    uint8_t Target = 0;       // 0 device
    uint8_t ReqType = 2;      // 2 vendor
    uint8_t Direction = 1;    // 1 from the device
    uint8_t ReqCode = 0;
    uint16_t Value = 0;
    uint16_t Index = 0;

    // The request type byte of the setup packet: 0x40 for a vendor request out, 0xC0 in.
    uint8_t RequestTypeByte() const;
    // The time-out the request carries: whole seconds, at least one for 1..999 ms.
    static unsigned TimeoutSeconds(int timeoutMs);

protected:
    UsbResult Move(uint8_t* buffer, int length) override;
};

class CCyBulkEndPoint final : public CCyUSBEndPoint {
public:
    using CCyUSBEndPoint::CCyUSBEndPoint;

protected:
    UsbResult Move(uint8_t* buffer, int length) override;
};

// Described but never used for transfers.
class CCyInterruptEndPoint final : public CCyUSBEndPoint {
public:
    using CCyUSBEndPoint::CCyUSBEndPoint;

protected:
    UsbResult Move(uint8_t*, int) override { return {UsbStatus::Io, 0}; }
};

class CCyIsocEndPoint final : public CCyUSBEndPoint {
public:
    using CCyUSBEndPoint::CCyUSBEndPoint;

protected:
    UsbResult Move(uint8_t*, int) override { return {UsbStatus::Io, 0}; }
};

// Status words kept after a failed transfer, as the kernel driver reported them.
uint32_t UsbdStatusOf(UsbStatus status);

}  // namespace rux::usb
