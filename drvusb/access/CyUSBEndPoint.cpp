/*
 * Runs endpoint transfers over a UsbConnection. The base class parses an endpoint descriptor. Its
 * Transfer checks the arguments, calls the subclass's Move and records the moved count and status
 * codes. The control endpoint builds its request from its public fields; the bulk endpoint passes
 * its time-out through.
 */
#include "CyUSBEndPoint.h"

namespace rux::usb {

uint32_t UsbdStatusOf(UsbStatus status) {
    switch (status) {
        case UsbStatus::Ok: return 0;
        case UsbStatus::Stall: return 0xC0000004;      // endpoint stalled
        case UsbStatus::Cancelled:
        // A time-out reports the same code as a cancellation.
        case UsbStatus::Timeout: return 0xC0010000;    // request cancelled; a timed-out one is too
        case UsbStatus::NoDevice: return 0xC0000011;   // device gone
        case UsbStatus::Io: break;
    }
    return 0xC0007000;  // transfer error
}

CCyUSBEndPoint::CCyUSBEndPoint(UsbConnection* device, const uint8_t* desc)
    : hDevice(device),
      DscLen(desc[0]),
      DscType(desc[1]),
      Address(desc[2]),
      Attributes(desc[3]),
      Interval(desc[6]) {
    const uint16_t size = static_cast<uint16_t>(desc[4] | desc[5] << 8);
    // Bits 11-12 of the size add packets per frame: 0x1400 gives 1 + 2 = 3 packets of 0x400 = 1024
    // bytes, so MaxPktSize is 3072.
    PktsPerFrame = static_cast<uint16_t>(1 + ((size >> 11) & 3));
    MaxPktSize = static_cast<uint16_t>((size & 0x7FF) * PktsPerFrame);
    bIn = (Address & 0x80) != 0;
}

bool CCyUSBEndPoint::Transfer(uint8_t* buffer, int* length) {
    if (!length) return false;
    // A missing connection, a negative length, or a null buffer with data to move all fail with
    // length 0.
    if (!hDevice || *length < 0 || (!buffer && *length > 0)) {
        *length = 0;
        return false;
    }
    UsbResult r = Move(buffer, *length);
    BytesXferred = r.moved;
    *length = r.moved;
    UsbdStatus = UsbdStatusOf(r.status);
    NtStatus = r.ok() ? 0 : 0xC0000001;
    return r.ok();
}

bool CCyUSBEndPoint::SetTransferSize(int bytes) {
    if (!hDevice || bytes < 0) return false;
    const int packet = MaxPktSize ? MaxPktSize : 1;
    // Rounds up to whole packets: 1000 bytes with a 512-byte packet give 1024. With MaxPktSize 0
    // the size is taken as given.
    m_transferSize = (bytes + packet - 1) / packet * packet;
    return true;
}

void CCyUSBEndPoint::AbortPipe() {
    if (hDevice) hDevice->AbortPipe(Address);
}

bool CCyUSBEndPoint::ResetPipe() { return hDevice && hDevice->ResetPipe(Address); }

namespace {
struct ControlDescriptor {
    uint8_t bytes[7];
};
// The control endpoint has no descriptor of its own; it is made from the device's.
ControlDescriptor MakeControlDescriptor(uint8_t maxPacket0) { return {{7, 5, 0, 0, maxPacket0, 0, 0}}; }
}  // namespace

CCyControlEndPoint::CCyControlEndPoint(UsbConnection* device, uint8_t maxPacket0)
    : CCyUSBEndPoint(device, MakeControlDescriptor(maxPacket0).bytes) {
    XferMode = 0;
}

uint8_t CCyControlEndPoint::RequestTypeByte() const {
    // Direction goes to bit 7, ReqType to bits 5-6 and Target to bits 0-4: Direction 1, ReqType 2,
    // Target 0 give (4 + 2) * 32 = 0xC0.
    return static_cast<uint8_t>(((Direction * 4 + (ReqType & 3)) * 32) + (Target & 0x1F));
}

unsigned CCyControlEndPoint::TimeoutSeconds(int timeoutMs) {
    // Any time-out from 1 to 999 ms becomes one second. Longer ones are cut to whole seconds (2500
    // gives 2), and zero or less gives 0.
    if (timeoutMs >= 1 && timeoutMs <= 999) return 1;
    return timeoutMs <= 0 ? 0 : static_cast<unsigned>(timeoutMs / 1000);
}

UsbResult CCyControlEndPoint::Move(uint8_t* buffer, int length) {
    // The control length field is 16 bits, so a longer request fails before anything is sent.
    if (length > 0xFFFF) return {UsbStatus::Io, 0};
    return hDevice->Control(RequestTypeByte(), ReqCode, Value, Index, buffer, static_cast<uint16_t>(length),
                            TimeoutSeconds(TimeOut) * 1000);
}

UsbResult CCyBulkEndPoint::Move(uint8_t* buffer, int length) {
    // A zero time-out (after an abort) gives up at once instead of waiting for ever.
    return hDevice->Bulk(Address, buffer, length, TimeOut > 0 ? static_cast<unsigned>(TimeOut) : 0);
}

}  // namespace rux::usb
