// One USB carrier as the suite sees it: found by vendor id among the present
// devices, opened, its descriptors and strings read and parsed, and its current
// interface's endpoints ready for transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CyUSBEndPoint.h"
#include "BackendSelect.h"
#include "UsbConfiguration.h"

namespace rux::usb {

constexpr int kMaxConfigurations = 2;
constexpr int kStringChars = 256;
// Kernel drivers older than this moved bulk data through a copy (buffered mode).
constexpr uint32_t kDirectModeDriverVersion = 0x01050500;

class CCyUSBDevice {
public:
    // kind 0 or 1 chooses the vendor id. The window is kept for the owner's
    // notifications; with open set, device 0 is opened at once.
    CCyUSBDevice(void* notifyWindow, int kind, bool open);
    virtual ~CCyUSBDevice();
    CCyUSBDevice(const CCyUSBDevice&) = delete;
    CCyUSBDevice& operator=(const CCyUSBDevice&) = delete;

    uint8_t DeviceCount();
    // Device n of the kind's vendor in the backend's order: how a list is first filled.
    bool Open(uint8_t device);
    // The device at that place on the bus (bus number and port path), whatever its order.
    bool OpenAt(const std::string& place);
    void Close();
    // Of the open device; empty when closed. The serial is empty also when the
    // descriptors carry none.
    const std::string& Place() const { return m_place; }
    const std::string& Serial() const { return m_serial; }
    bool IsDeviceOpen() const { return m_connection != nullptr; }
    // Both do nothing while no device is open.
    bool ResetPort();
    bool CyclePort();
    uint8_t EndPointCount() const;
    // Configuration n, or the first when n is beyond the count; null without any.
    const UsbConfiguration* GetConfiguration(int n) const;
    int ConfigCount() const { return static_cast<int>(m_configs.size()); }
    int Kind() const { return m_kind; }
    UsbConnection* Connection() const { return m_connection.get(); }

    // The current interface's endpoints; entry 0 is the control endpoint.
    CCyUSBEndPoint** EndPoints = nullptr;
    CCyControlEndPoint* ControlEndPt = nullptr;
    CCyIsocEndPoint* IsocInEndPt = nullptr;
    CCyIsocEndPoint* IsocOutEndPt = nullptr;
    CCyBulkEndPoint* BulkInEndPt = nullptr;
    CCyBulkEndPoint* BulkOutEndPt = nullptr;
    CCyInterruptEndPoint* InterruptInEndPt = nullptr;
    CCyInterruptEndPoint* InterruptOutEndPt = nullptr;

    uint16_t StrLangID = 0;
    uint32_t LastError = 0;
    uint32_t UsbdStatus = 0;
    uint32_t DriverVersion = 0;
    uint32_t USBDIVersion = 0;
    char DeviceName[kStringChars] = {};
    char FriendlyName[kStringChars] = {};
    wchar_t Manufacturer[kStringChars] = {};
    wchar_t Product[kStringChars] = {};
    wchar_t SerialNumber[kStringChars] = {};
    uint16_t BcdUSB = 0;
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    uint8_t USBAddress = 0;
    uint8_t DevClass = 0;
    uint8_t DevSubClass = 0;
    uint8_t DevProtocol = 0;
    uint8_t MaxPacketSize = 0;
    uint16_t BcdDevice = 0;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
    uint8_t NumConfigurations = 0;
    uint8_t ConfigValue = 0;
    uint8_t ConfigAttrib = 0;
    uint8_t MaxPower = 0;
    uint8_t IntfcClass = 0;
    uint8_t IntfcSubClass = 0;
    uint8_t IntfcProtocol = 0;
    bool bHighSpeed = false;

protected:
    void* m_notifyWindow;

private:
    bool Attach(std::unique_ptr<UsbConnection> connection);
    UsbResult GetDescriptor(uint16_t value, uint16_t index, uint8_t* data, uint16_t length);
    void ReadDeviceDescriptor();
    void ReadStrings();
    void ReadString(uint8_t index, wchar_t* out);
    void ReadConfigurations();
    void SelectInterface(uint8_t altSetting);
    void Clear();

    int m_kind;
    uint8_t m_devices = 0;
    uint8_t m_openDevice = 0;
    int m_currentConfig = 0;
    int m_currentInterface = 0;
    std::unique_ptr<UsbConnection> m_connection;
    std::string m_place;
    std::string m_serial;
    std::unique_ptr<CCyControlEndPoint> m_control;
    std::vector<std::vector<uint8_t>> m_rawConfigs;
    std::vector<std::unique_ptr<UsbConfiguration>> m_configs;
};

}  // namespace rux::usb
