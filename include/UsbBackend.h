// What the device access layer needs from whatever reaches a USB device: count
// and open devices of a vendor, move control and bulk data, abort and reset
// pipes, reset or cycle the port. Two backends stand behind it: libusb-1.0 for
// real carriers and the emulated carriers of the simulated bench.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rux::usb {

// Carriers are found by vendor id: kind 0 is the suite's own id, kind 1 the
// controller maker's.
constexpr uint16_t kKorvellaVendorId = 0x1781;
constexpr uint16_t kControllerVendorId = 0x04B4;
inline uint16_t VendorIdOfKind(int kind) { return kind == 0 ? kKorvellaVendorId : kControllerVendorId; }

enum class UsbStatus { Ok, Timeout, Stall, NoDevice, Cancelled, Io };

struct UsbResult {
    UsbStatus status = UsbStatus::Io;
    int moved = 0;  // bytes moved, also when the transfer failed part-way
    bool ok() const { return status == UsbStatus::Ok; }
};

// One open device. Every call may come from any thread; AbortPipe ends a Bulk
// that waits on another thread.
class UsbConnection {
public:
    virtual ~UsbConnection() = default;
    // timeoutMs 0 waits without limit, as a zero time-out does for the kernel.
    virtual UsbResult Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                              uint16_t length, unsigned timeoutMs) = 0;
    // endpoint bit 7 gives the direction; timeoutMs 0 gives up at once when nothing is ready.
    virtual UsbResult Bulk(uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs) = 0;
    virtual void AbortPipe(uint8_t endpoint) = 0;
    virtual bool ResetPipe(uint8_t endpoint) = 0;  // clears a halt
    virtual bool ResetPort() = 0;
    virtual bool CyclePort() = 0;                  // the device leaves the bus and enumerates again
    virtual uint8_t Address() = 0;
    virtual bool HighSpeed() = 0;
    virtual uint8_t AlternateSetting() = 0;        // of interface 0
    virtual std::string DeviceName() = 0;          // where the device sits, e.g. "usb:1-1.4"
    virtual std::string FriendlyName() = 0;        // what users call it
    // The version word of what moves the data; the layer puts endpoints in buffered
    // mode below 0x01050500, which changes nothing observable here.
    virtual uint32_t DriverVersion() = 0;
    virtual uint32_t StackVersion() = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    virtual int CountDevices(uint16_t vendorId) = 0;
    // Device `index` among the present devices of the vendor, in bus order; null when absent.
    virtual std::unique_ptr<UsbConnection> Open(uint16_t vendorId, int index) = 0;
    // Told of every arrival (true) and departure (false) of a device of any vendor.
    // Returns a handle for RemoveHotplugListener.
    virtual int AddHotplugListener(std::function<void(bool arrived, uint16_t vendorId)> listener) = 0;
    virtual void RemoveHotplugListener(int handle) = 0;
};

// The backend of this process: the emulated carriers when RUX_BENCH names a bench
// that lists USB carriers, libusb otherwise. Tests may put their own in place.
UsbBackend& CurrentUsbBackend();
// Null goes back to the automatic choice. The caller keeps ownership.
void SetUsbBackend(UsbBackend* backend);
// Chooses the automatic backend again when RUX_BENCH changed since it was chosen.
// Only for a moment when nothing holds a device of the old one (the board list
// calls it when it opens with no board listed).
void ReconsiderUsbBackend();

}  // namespace rux::usb
