// What the device access layer needs from whatever reaches a USB device: count
// and open devices of a vendor, open the device at a place on the bus, claim its
// interface, move control and bulk data, abort and reset pipes, reset or cycle
// the port. Two backends stand behind it: libusb-1.0 for real carriers (in the
// driver) and the bench's emulated bus (the library RuxUsbSim, found by name).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rux::usb {

// Carriers are found by vendor id: kind 0 is the suite's own id, kind 1 the
// controller maker's.
constexpr uint16_t kKorvellaVendorId = 0x1781;
constexpr uint16_t kControllerVendorId = 0x04B4;
inline uint16_t VendorIdOfKind(int kind) { return kind == 0 ? kKorvellaVendorId : kControllerVendorId; }
inline bool IsCarrierVendor(uint16_t vendorId) {
    return vendorId == kKorvellaVendorId || vendorId == kControllerVendorId;
}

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
    // The device leaves the bus and enumerates again: true also when it had left
    // already, false when the request failed with the device still there.
    virtual bool CyclePort() = 0;
    // Claims interface 0 for this program; false when the kernel refuses (another
    // program holds it). Transfers on the bulk pipes need the claim.
    virtual bool ClaimInterface() = 0;
    // Waits for every transfer still pending, then gives the interface back.
    virtual void ReleaseInterface() = 0;
    // Where the device sits: bus number and port path, e.g. "1-1.4". Stays the
    // same while it stays plugged into that port, also across a re-enumeration.
    virtual std::string Place() = 0;
    // The serial number string, or empty when the descriptors carry none.
    virtual std::string Serial() = 0;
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
    // Device `index` among the present devices of the vendor, in the backend's
    // order (which no enumeration keeps); null when absent.
    virtual std::unique_ptr<UsbConnection> Open(uint16_t vendorId, int index) = 0;
    // The device at that place, whatever its vendor; null when none is there.
    virtual std::unique_ptr<UsbConnection> OpenAt(const std::string& place) = 0;
    // Told of every arrival (true) and departure (false) of a device of one of
    // the vendors. Returns a handle for RemoveHotplugListener.
    virtual int AddHotplugListener(const std::vector<uint16_t>& vendorIds,
                                   std::function<void(bool arrived, uint16_t vendorId)> listener) = 0;
    virtual void RemoveHotplugListener(int handle) = 0;
};

}  // namespace rux::usb
