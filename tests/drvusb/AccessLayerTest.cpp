// The device access layer: finding and opening a carrier, its descriptors and
// strings, and the control and bulk pipes.
#include <gtest/gtest.h>

#include <map>

#include "CyUSBDevice.h"
#include "UsbBench.h"

using namespace usbtest;
using rux::usb::CCyControlEndPoint;
using rux::usb::CCyUSBDevice;
using rux::usb::UsbResult;
using rux::usb::UsbStatus;

namespace {

// A device that answers GET_DESCRIPTOR from a table and notes every control time-out.
class ScriptedConnection final : public rux::usb::UsbConnection {
public:
    // Replies keyed by the control request's value word; timeouts records every timeout argument
    // in call order.
    std::map<uint16_t, std::vector<uint8_t>> descriptors;
    std::vector<unsigned> timeouts;

    // Any request other than 6, or a value with no entry, gets a stall. A reply is cut to the
    // smaller of the asked length and the stored size: asking 2 bytes of an 18-byte entry copies
    // 2.
    UsbResult Control(uint8_t, uint8_t request, uint16_t value, uint16_t, uint8_t* data, uint16_t length,
                      unsigned timeoutMs) override {
        timeouts.push_back(timeoutMs);
        auto it = descriptors.find(value);
        if (request != 6 || it == descriptors.end()) return {UsbStatus::Stall, 0};
        const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length, it->second.size()));
        std::copy_n(it->second.begin(), n, data);
        return {UsbStatus::Ok, n};
    }
    // Every bulk transfer times out having moved nothing; the remaining overrides give fixed
    // answers.
    UsbResult Bulk(uint8_t, uint8_t*, int, unsigned) override { return {UsbStatus::Timeout, 0}; }
    void AbortPipe(uint8_t) override {}
    bool ResetPipe(uint8_t) override { return true; }
    bool ResetPort() override { return true; }
    bool CyclePort() override { return true; }
    bool ClaimInterface() override { return true; }
    void ReleaseInterface() override {}
    std::string Place() override { return "1-1"; }
    std::string Serial() override { return ""; }
    uint8_t Address() override { return 9; }
    bool HighSpeed() override { return true; }
    uint8_t AlternateSetting() override { return 0; }
    std::string DeviceName() override { return "scripted"; }
    std::string FriendlyName() override { return "Scripted carrier"; }
    uint32_t DriverVersion() override { return 0x01050500; }
    uint32_t StackVersion() override { return 0; }
};

// Reports one device, and only for vendor 0x1781. Each Open at index 0 hands out a new connection
// with its own copy of the descriptors. OpenAt ignores the place and opens that same device.
class ScriptedBackend final : public rux::usb::UsbBackend {
public:
    explicit ScriptedBackend(std::map<uint16_t, std::vector<uint8_t>> d) : m_descriptors(std::move(d)) {}
    int CountDevices(uint16_t vendor) override { return vendor == 0x1781 ? 1 : 0; }
    std::unique_ptr<rux::usb::UsbConnection> Open(uint16_t, int index) override {
        if (index != 0) return nullptr;
        auto c = std::make_unique<ScriptedConnection>();
        c->descriptors = m_descriptors;
        return c;
    }
    std::unique_ptr<rux::usb::UsbConnection> OpenAt(const std::string&) override { return Open(0x1781, 0); }
    // Hotplug registration does nothing and returns 0.
    int AddHotplugListener(const std::vector<uint16_t>&, std::function<void(bool, uint16_t)>) override { return 0; }
    void RemoveHotplugListener(int) override {}

private:
    std::map<uint16_t, std::vector<uint8_t>> m_descriptors;
};

// The bytes served at value 0x0100 in the string test below.
const std::vector<uint8_t> kDevice = {18, 1, 0, 2, 0, 0, 0, 64, 0x81, 0x17, 0x48, 0x0D, 0, 1, 1, 2, 0, 1};

class AccessLayer : public UsbBenchTest {};

}  // namespace

// The bench runs without firmware and with serial A17. The opened device reports the ids, strings
// and language from the bench, plus one configuration with two alternate settings.
TEST_F(AccessLayer, ControllerWithoutFirmwareDescribesBothSettings) {
    StartBench("firmware = none\nserial = A17\n");
    CCyUSBDevice device(nullptr, 0, true);
    ASSERT_TRUE(device.IsDeviceOpen());
    EXPECT_EQ(device.VendorID, 0x1781);
    EXPECT_EQ(device.ProductID, 0x0D48);
    EXPECT_STREQ(device.Manufacturer, L"Korvella");
    EXPECT_STREQ(device.Product, L"Korvella RUX248");
    EXPECT_STREQ(device.SerialNumber, L"A17");
    EXPECT_EQ(device.StrLangID, 0x0409);
    EXPECT_TRUE(device.bHighSpeed);

    const rux::usb::UsbConfiguration* config = device.GetConfiguration(0);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->AltInterfaces(), 2);
    EXPECT_EQ(config->Interfaces[0]->bAltSettings, 2);
    EXPECT_EQ(config->Interfaces[0]->EndpointPlaces(), 0);
    const rux::usb::UsbInterface& alt1 = *config->Interfaces[1];
    // Setting 1 has four endpoint places, found at indexes 1 to 4.
    ASSERT_EQ(alt1.EndpointPlaces(), 4);  // the class-specific descriptor between them is stepped over
    EXPECT_EQ(alt1.EndPoints[1]->Address, 0x81);
    EXPECT_EQ(alt1.EndPoints[1]->Attributes & 3, 3);
    EXPECT_EQ(alt1.EndPoints[4]->Address, 0x08);
    EXPECT_EQ(alt1.EndPoints[4]->MaxPktSize, 3072);
    EXPECT_EQ(alt1.EndPoints[4]->PktsPerFrame, 3);
    // Setting 0 is current: only the control endpoint, no bulk pipe.
    EXPECT_EQ(device.EndPointCount(), 1);
    EXPECT_EQ(device.BulkInEndPt, nullptr);
    // Asking for configuration 5 gives back the same configuration as index 0.
    EXPECT_EQ(device.GetConfiguration(5), config);
}

TEST_F(AccessLayer, OldKernelDriverPutsBulkPipesInBufferedMode) {
    struct Case {
        const char* keys;
        int mode;
    };
    // With no key the bulk pipes get mode 1; with the older driver version key they get mode 0.
    for (const Case& c : {Case{"", 1}, Case{"driver_version = 0x01040000\n", 0}}) {
        StartBench(c.keys);
        CCyUSBDevice device(nullptr, 0, true);
        ASSERT_EQ(device.EndPointCount(), 3) << c.keys;
        ASSERT_NE(device.BulkInEndPt, nullptr);
        ASSERT_NE(device.BulkOutEndPt, nullptr);
        EXPECT_EQ(device.BulkInEndPt->XferMode, c.mode) << c.keys;
        EXPECT_EQ(device.BulkOutEndPt->XferMode, c.mode) << c.keys;
        // The device is closed and the backend dropped before the next StartBench, so each pass
        // starts on a fresh bench.
        device.Close();
        rux::usb::SetUsbBackend(nullptr);
        m_backend.reset();
    }
}

// The bench has one device, so Open(1) fails and leaves no endpoints. A device built with 1 as its
// second argument opens nothing.
TEST_F(AccessLayer, OpenFailsBeyondThePresentDevices) {
    StartBench();
    CCyUSBDevice device(nullptr, 0, false);
    EXPECT_EQ(device.DeviceCount(), 1);
    EXPECT_FALSE(device.Open(1));
    EXPECT_EQ(device.EndPointCount(), 0);
    CCyUSBDevice otherKind(nullptr, 1, true);
    EXPECT_FALSE(otherKind.IsDeviceOpen());
}

// Direction 1 sets the top bit of the request type, turning 0x40 into 0xC0. The timeout is sent in
// whole seconds, rounded down but never below one: 2500 ms goes as 2000, while 500 and 999 go as
// 1000.
TEST(ControlEndPoint, RequestTypeByteAndTimeoutInWholeSeconds) {
    struct Case {
        int direction;
        int timeoutMs;
        uint8_t requestType;
        unsigned sentMs;
    };
    const Case cases[] = {{0, 500, 0x40, 1000}, {1, 2500, 0xC0, 2000}, {1, 999, 0xC0, 1000}, {0, 10000, 0x40, 10000}};
    for (const Case& c : cases) {
        ScriptedConnection device;
        CCyControlEndPoint ep(&device, 64);
        ep.Direction = static_cast<uint8_t>(c.direction);
        ep.TimeOut = c.timeoutMs;
        EXPECT_EQ(ep.RequestTypeByte(), c.requestType);
        uint8_t byte = 0;
        int len = 1;
        ep.Transfer(&byte, &len);
        // Exactly one control request per Transfer, so the single recorded timeout is the
        // converted one.
        ASSERT_EQ(device.timeouts.size(), 1u);
        EXPECT_EQ(device.timeouts[0], c.sentMs) << c.timeoutMs;
    }
}

TEST(DeviceStrings, DescriptorOfAnotherTypeLeavesTheStringEmpty) {
    std::map<uint16_t, std::vector<uint8_t>> d = {
        {0x0100, kDevice},
        {0x0300, {4, 3, 0x09, 0x04}},
        {0x0301, {8, 2, 'A', 0, 'B', 0, 'C', 0}},   // says it is a configuration descriptor
        {0x0302, {8, 3, 'R', 0, 'U', 0, 'X', 0}},
    };
    // The backend is installed only for the constructor and removed right after; the opened device
    // keeps its connection.
    ScriptedBackend backend(d);
    rux::usb::SetUsbBackend(&backend);
    CCyUSBDevice device(nullptr, 0, true);
    rux::usb::SetUsbBackend(nullptr);
    ASSERT_TRUE(device.IsDeviceOpen());
    // The manufacturer string's entry carries the wrong type, so it stays empty, while the product
    // string reads normally.
    EXPECT_STREQ(device.Manufacturer, L"");
    EXPECT_STREQ(device.Product, L"RUX");
}

TEST(ConfigurationParsing, BrokenDescriptorsEndTheWalkWithoutReadingPastIt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int interfaces;
        int endpoints;  // of the last interface
    };
    const Case cases[] = {
        {"a zero length ends the walk",
         {9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 0xFF, 0, 0, 0, 0, 5, 7, 0x02, 2, 0, 2, 0, 7, 5, 0x86, 2, 0, 2},
         1, 0},
        {"a descriptor past the total length is not read",
         {9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 0xFF, 0, 0, 0, 7, 5, 0x02, 2, 0, 2, 0, 7, 5, 0x86, 2, 0, 2, 0},
         1, 1},
        {"endpoints beyond the declared count are ignored",
         {9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x02, 2, 0, 2, 0, 7, 5, 0x86, 2, 0, 2, 0},
         1, 1},
        {"a total length beyond what arrived is cut to it", {9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        // No device is passed; each case checks how many interfaces were kept and how many
        // endpoint places the last one has.
        auto config = rux::usb::ParseConfiguration(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr);
        ASSERT_EQ(config->AltInterfaces(), c.interfaces) << c.what;
        // With no interface kept there is no last one to look at.
        if (c.interfaces > 0) {
            EXPECT_EQ(config->Interfaces.back()->EndpointPlaces(), c.endpoints) << c.what;
        }
    }
}

// The bench's bulk-in pipe never delivers within the 30 ms timeout.
TEST_F(AccessLayer, BulkTransferThatTimesOutFailsWithTheBytesMoved) {
    StartBench();
    CCyUSBDevice device(nullptr, 0, true);
    ASSERT_NE(device.BulkInEndPt, nullptr);
    device.BulkInEndPt->TimeOut = 30;
    uint8_t buffer[16];
    int len = sizeof buffer;
    // Transfer returns false, writes the bytes moved (0) back through len, and leaves a nonzero
    // UsbdStatus.
    EXPECT_FALSE(device.BulkInEndPt->Transfer(buffer, &len));
    EXPECT_EQ(len, 0);
    EXPECT_NE(device.BulkInEndPt->UsbdStatus, 0u);
}
