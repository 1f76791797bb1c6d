/*
 * Opens a USB device through the current backend and mirrors its descriptors into public fields.
 * Open and OpenAt both close first, then hand the connection to Attach. Attach reads the device
 * descriptor, then the strings, then the configurations; each later step uses values the earlier
 * one filled. SelectInterface then takes configuration 0 and an interface, and points EndPoints
 * and the typed endpoint pointers into the parsed configuration. Close drops those pointers
 * together with the configurations before releasing the connection.
 */
#include "CyUSBDevice.h"

#include <cstring>

#include "FixedText.h"

namespace rux::usb {

namespace {
constexpr uint8_t kGetDescriptorType = 0x80;  // standard request, device to host
constexpr uint8_t kGetDescriptor = 6;
constexpr unsigned kDescriptorTimeoutMs = 5000;
constexpr uint16_t kEnglish = 0x0409;

void CopyText(char* out, const std::string& text) { rux::CopyFixedText(out, kStringChars, text.c_str()); }
}  // namespace

// A failed open here leaves the object closed without reporting it; IsDeviceOpen tells the caller.
CCyUSBDevice::CCyUSBDevice(void* notifyWindow, int kind, bool open) : m_notifyWindow(notifyWindow), m_kind(kind) {
    if (open) Open(0);
}

CCyUSBDevice::~CCyUSBDevice() { Close(); }

uint8_t CCyUSBDevice::DeviceCount() {
    const int n = CurrentUsbBackend().CountDevices(VendorIdOfKind(m_kind));
    // A negative count becomes 0 and anything above 255 is held at 255, so the count fits the
    // uint8_t index of Open.
    m_devices = static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
    return m_devices;
}

bool CCyUSBDevice::Open(uint8_t device) {
    Close();
    const uint8_t count = DeviceCount();
    // The count is asked afresh on every open, so an index beyond the devices now present fails
    // without an open request.
    if (count == 0 || device >= count) return false;
    if (!Attach(CurrentUsbBackend().Open(VendorIdOfKind(m_kind), device))) return false;
    m_openDevice = device;
    return true;
}

bool CCyUSBDevice::OpenAt(const std::string& place) {
    Close();
    // An empty place fails without reaching the backend.
    return !place.empty() && Attach(CurrentUsbBackend().OpenAt(place));
}

bool CCyUSBDevice::Attach(std::unique_ptr<UsbConnection> connection) {
    m_connection = std::move(connection);
    if (!m_connection) {
        // Because Open and OpenAt closed first, nothing of a previous device remains after this
        // failure.
        m_openDevice = 0;
        return false;
    }
    // Must come first: MaxPacketSize sizes the control endpoint, the string indexes feed
    // ReadStrings and NumConfigurations bounds ReadConfigurations.
    ReadDeviceDescriptor();
    ReadStrings();
    USBAddress = m_connection->Address();
    CopyText(DeviceName, m_connection->DeviceName());
    CopyText(FriendlyName, m_connection->FriendlyName());
    DriverVersion = m_connection->DriverVersion();
    USBDIVersion = m_connection->StackVersion();
    bHighSpeed = m_connection->HighSpeed();
    ReadConfigurations();
    // The control endpoint must exist before SelectInterface, which stores it in entry 0 of the
    // interface's endpoint table.
    m_control = std::make_unique<CCyControlEndPoint>(m_connection.get(), MaxPacketSize);
    ControlEndPt = m_control.get();
    if (!m_configs.empty()) SelectInterface(m_connection->AlternateSetting());
    m_place = m_connection->Place();
    m_serial = m_connection->Serial();
    return true;
}

void CCyUSBDevice::Close() {
    // Endpoints point into the configurations: drop them together, before the handle.
    Clear();
    m_connection.reset();
    m_place.clear();
    m_serial.clear();
}

void CCyUSBDevice::Clear() {
    // Public pointers are nulled before the objects they point to are freed, so none is left
    // dangling.
    EndPoints = nullptr;
    ControlEndPt = nullptr;
    IsocInEndPt = IsocOutEndPt = nullptr;
    BulkInEndPt = BulkOutEndPt = nullptr;
    InterruptInEndPt = InterruptOutEndPt = nullptr;
    m_configs.clear();
    m_rawConfigs.clear();
    m_control.reset();
    m_currentConfig = m_currentInterface = 0;
}

bool CCyUSBDevice::ResetPort() { return m_connection && m_connection->ResetPort(); }
bool CCyUSBDevice::CyclePort() { return m_connection && m_connection->CyclePort(); }

uint8_t CCyUSBDevice::EndPointCount() const {
    if (!m_connection || m_configs.empty() || m_configs[m_currentConfig]->Interfaces.empty()) return 0;
    // The count includes entry 0, the control endpoint: an interface with two endpoint places
    // gives 3.
    return static_cast<uint8_t>(m_configs[m_currentConfig]->Interfaces[m_currentInterface]->EndpointPlaces() + 1);
}

const UsbConfiguration* CCyUSBDevice::GetConfiguration(int n) const {
    if (m_configs.empty()) return nullptr;
    if (n < 0 || n >= ConfigCount()) n = 0;
    return m_configs[n].get();
}

UsbResult CCyUSBDevice::GetDescriptor(uint16_t value, uint16_t index, uint8_t* data, uint16_t length) {
    // Needs an attached connection, which Attach provides to every caller. Each read overwrites
    // UsbdStatus, so after Attach it holds the status of the last descriptor read.
    UsbResult r = m_connection->Control(kGetDescriptorType, kGetDescriptor, value, index, data, length,
                                        kDescriptorTimeoutMs);
    UsbdStatus = UsbdStatusOf(r.status);
    return r;
}

void CCyUSBDevice::ReadDeviceDescriptor() {
    uint8_t d[18] = {};
    // Value 0x0100 asks for descriptor type 1 in the high byte and index 0 in the low one;
    // multibyte fields arrive low byte first.
    UsbResult r = GetDescriptor(0x0100, 0, d, sizeof d);
    if (!r.ok() || r.moved < 18) std::memset(d, 0, sizeof d);  // an unreadable device describes nothing
    BcdUSB = static_cast<uint16_t>(d[2] | d[3] << 8);
    DevClass = d[4];
    DevSubClass = d[5];
    DevProtocol = d[6];
    MaxPacketSize = d[7];
    VendorID = static_cast<uint16_t>(d[8] | d[9] << 8);
    ProductID = static_cast<uint16_t>(d[10] | d[11] << 8);
    BcdDevice = static_cast<uint16_t>(d[12] | d[13] << 8);
    iManufacturer = d[14];
    iProduct = d[15];
    iSerialNumber = d[16];
    // After a failed read this is 0, so ReadConfigurations reads nothing and no interface is
    // selected.
    NumConfigurations = d[17];
}

void CCyUSBDevice::ReadStrings() {
    StrLangID = 0;
    uint8_t head[2] = {};
    // The two-byte head gives the length of string descriptor 0, which is then read whole. A
    // length below 4 holds no language id and leaves StrLangID at 0.
    UsbResult r = GetDescriptor(0x0300, 0, head, 2);
    if (r.ok() && r.moved == 2 && head[0] >= 4) {
        uint8_t langs[256] = {};
        r = GetDescriptor(0x0300, 0, langs, head[0]);
        for (int i = 2; r.ok() && i + 1 < r.moved; i += 2) {
            const uint16_t id = static_cast<uint16_t>(langs[i] | langs[i + 1] << 8);
            // The first listed id is taken unless kEnglish appears anywhere: a list of 0x0407 then
            // 0x0409 ends at 0x0409.
            if (i == 2) StrLangID = id;
            if (id == kEnglish) StrLangID = kEnglish;
        }
    }
    ReadString(iManufacturer, Manufacturer);
    ReadString(iProduct, Product);
    ReadString(iSerialNumber, SerialNumber);
}

void CCyUSBDevice::ReadString(uint8_t index, wchar_t* out) {
    std::memset(out, 0, sizeof(wchar_t) * kStringChars);
    // Index 0 means the device has no such string; the output stays all zeros.
    if (index == 0) return;
    uint8_t head[2] = {};
    UsbResult r = GetDescriptor(static_cast<uint16_t>(0x0300 + index), StrLangID, head, 2);
    // Byte 1 must be 3, the string descriptor type; a length under 3 carries no character.
    if (!r.ok() || r.moved < 2 || head[0] < 3 || head[1] != 3) return;
    uint8_t data[256] = {};
    r = GetDescriptor(static_cast<uint16_t>(0x0300 + index), StrLangID, data, head[0]);
    if (!r.ok() || r.moved < 3 || data[1] != 3) return;
    // A bLength of 10 read in full gives (10 - 2) / 2 = 4 characters. The cap of kStringChars - 1
    // keeps the last slot as the zero terminator set by memset.
    const int chars = std::min((std::min<int>(r.moved, data[0]) - 2) / 2, kStringChars - 1);
    // Each UTF-16 code unit goes into one wchar_t as it stands, low byte first.
    for (int i = 0; i < chars; ++i) out[i] = static_cast<wchar_t>(data[2 + 2 * i] | data[3 + 2 * i] << 8);
}

void CCyUSBDevice::ReadConfigurations() {
    // At most kMaxConfigurations are read, whatever the device declares.
    const int count = std::min<int>(NumConfigurations, kMaxConfigurations);
    for (int n = 0; n < count; ++n) {
        uint8_t head[9] = {};
        UsbResult r = GetDescriptor(static_cast<uint16_t>(0x0200 + n), 0, head, sizeof head);
        if (!r.ok() || r.moved < 9) break;
        // Bytes 2 and 3 of the 9-byte header give the total size of the configuration with its
        // interfaces and endpoints; the buffer is kept at least 9 bytes long.
        const uint16_t total = static_cast<uint16_t>(head[2] | head[3] << 8);
        std::vector<uint8_t> raw(std::max<uint16_t>(total, 9));
        r = GetDescriptor(static_cast<uint16_t>(0x0200 + n), 0, raw.data(), static_cast<uint16_t>(raw.size()));
        // A failed read stops the loop, so later configurations are skipped and m_configs may hold
        // fewer than NumConfigurations.
        if (!r.ok()) break;
        raw.resize(static_cast<size_t>(r.moved));
        m_configs.push_back(ParseConfiguration(raw.data(), r.moved, m_connection.get()));
        // The raw bytes are kept in m_rawConfigs in the same order as the parsed configurations
        // and are cleared with them.
        m_rawConfigs.push_back(std::move(raw));
    }
}

void CCyUSBDevice::SelectInterface(uint8_t altSetting) {
    m_currentConfig = 0;
    // Configuration 0 is always selected; Attach calls this only when m_configs is not empty.
    UsbConfiguration& config = *m_configs[0];
    ConfigValue = config.bConfigurationValue;
    ConfigAttrib = config.bmAttributes;
    MaxPower = config.MaxPower;
    if (config.Interfaces.empty()) return;
    m_currentInterface = 0;
    // The interface whose alternate setting matches is chosen; otherwise the first one is kept.
    for (size_t i = 0; i < config.Interfaces.size(); ++i)
        if (config.Interfaces[i]->bAlternateSetting == altSetting) {
            m_currentInterface = static_cast<int>(i);
            break;
        }
    UsbInterface& intf = *config.Interfaces[m_currentInterface];
    IntfcClass = intf.bInterfaceClass;
    IntfcSubClass = intf.bInterfaceSubClass;
    IntfcProtocol = intf.bInterfaceProtocol;
    intf.EndPoints[0] = ControlEndPt;
    EndPoints = intf.EndPoints;
    const bool buffered = DriverVersion < kDirectModeDriverVersion;
    for (int i = 1; i <= intf.EndpointPlaces(); ++i) {
        CCyUSBEndPoint* ep = EndPoints[i];
        if (buffered) ep->XferMode = 0;
        const bool in = ep->bIn;
        // The low two attribute bits give the transfer type: 1 isochronous, 2 bulk, 3 interrupt; 0
        // is passed over. Each typed pointer keeps the first endpoint of its type and direction.
        switch (ep->Attributes & 3) {
            case 1:
                if (in && !IsocInEndPt) IsocInEndPt = static_cast<CCyIsocEndPoint*>(ep);
                if (!in && !IsocOutEndPt) IsocOutEndPt = static_cast<CCyIsocEndPoint*>(ep);
                break;
            case 2:
                if (in && !BulkInEndPt) BulkInEndPt = static_cast<CCyBulkEndPoint*>(ep);
                if (!in && !BulkOutEndPt) BulkOutEndPt = static_cast<CCyBulkEndPoint*>(ep);
                break;
            case 3:
                if (in && !InterruptInEndPt) InterruptInEndPt = static_cast<CCyInterruptEndPoint*>(ep);
                if (!in && !InterruptOutEndPt) InterruptOutEndPt = static_cast<CCyInterruptEndPoint*>(ep);
                break;
            default: break;
        }
    }
}

}  // namespace rux::usb
