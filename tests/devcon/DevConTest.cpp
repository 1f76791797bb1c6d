/*
 * Tests the device-control library against a sysfs tree built afresh in a temporary folder for
 * each test. MatchPattern and ParseIdPattern decide whether an identifier fits a pattern. The
 * IFDevCon object from CRuxDevConLoad looks for devices under the folder named by RUX_SYSFS_ROOT
 * and applies the same matching to each device's identifiers. Disable writes the device name to
 * the driver's unbind file, and Enable writes it to the bus drivers_probe file. Each call prints
 * one line per matched device and returns a result code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "IdPattern.h"
#include "RuxDevConLoad.h"

namespace fs = std::filesystem;
using rux::devcon::MatchPattern;
using rux::devcon::ParseIdPattern;

namespace {

// The instance id below adds the revision and the bus address after a backslash; printed lines
// show it, not the pattern.
constexpr const char* kCarrierId = "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105";
constexpr const char* kCarrierInstance = "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105&REV_01\\0000:02:00.0";

struct MatchCase {
    const char* pattern;
    const char* id;
    bool match;
};

class MatchPatternTest : public ::testing::TestWithParam<MatchCase> {};

// Each case parses the pattern first and then matches it; the message shows both strings when a
// case fails.
TEST_P(MatchPatternTest, DecidesLikeTheDeviceSearch) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(MatchPattern(c.id, ParseIdPattern(c.pattern)), c.match) << c.pattern << " vs " << c.id;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchPatternTest,
    ::testing::Values(
        MatchCase{"PCI\\VEN_4144&DEV_0010&SUBSYS_00000105", "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105", true},
        MatchCase{"pci\\ven_4144&dev_0010&subsys_00000105", "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105", true},
        // Without a wildcard the whole identifier must be given.
        MatchCase{"PCI\\VEN_4144&DEV_0010", "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105", false},
        MatchCase{"PCI\\VEN_4144&DEV_0010*", "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105", true},
        // The piece after the last '*' is anchored at the end.
        MatchCase{"PCI\\*SUBSYS_00000105", "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105", true},
        MatchCase{"PCI\\*SUBSYS_00000105", "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105&REV_01", false},
        // Middle pieces are found in order, a later piece after an earlier one.
        MatchCase{"PCI\\*DEV_0010*REV_01", "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105&REV_01", true},
        MatchCase{"PCI\\*REV_01*DEV_0010", "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105&REV_01", false},
        MatchCase{"*&dev_0010&*", "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105", true},
        MatchCase{"*", "", true},
        MatchCase{"PCI\\VEN_4144&DEV_0010&SUBSYS_00000105&REV_01*", "PCI\\VEN_4144", false},
        // An apostrophe makes '*' an ordinary character, also after '@'.
        MatchCase{"'PCI\\VEN_4144*", "PCI\\VEN_4144*", true},
        MatchCase{"'PCI\\VEN_4144*", "PCI\\VEN_4144&DEV_0010", false},
        MatchCase{"@'USB\\*", "USB\\*", true}));

// A sysfs tree of our own: attribute files are plain files, and the files the
// library writes to (unbind, drivers_probe, driver_override, rescan) keep what it wrote.
class DevConTest : public ::testing::Test {
protected:
    // The process id and test name keep runs and tests from sharing a tree; the remove clears any
    // tree a crashed run left behind.
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("devcon-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        for (const char* bus : {"pci", "usb"}) {
            fs::create_directories(root / "bus" / bus / "devices");
            // The empty drivers_probe files give Enable something to write into, and the tests
            // read that back.
            Write(root / "bus" / bus / "drivers_probe", "");
        }
        Write(root / "bus/pci/rescan", "");
        // This must be set before RuxDevConOpen below, so the library looks in this tree and not
        // the machine's own.
        setenv("RUX_SYSFS_ROOT", root.c_str(), 1);
        // The carrier, a network card and a USB carrier, each bound to a driver.
        Pci("0000:02:00.0", {{"vendor", "0x4144"}, {"device", "0x0010"}, {"subsystem_vendor", "0x0105"},
                             {"subsystem_device", "0x0000"}, {"revision", "0x01"}, {"class", "0x118000"}});
        // The class of this card is what the "=net" and "PCI\\CC_0200" patterns below pick out.
        Pci("0000:03:00.0", {{"vendor", "0x8086"}, {"device", "0x10d3"}, {"subsystem_vendor", "0x8086"},
                             {"subsystem_device", "0xa01f"}, {"revision", "0x00"}, {"class", "0x020000"}});
        Usb("1-1", {{"idVendor", "1781"}, {"idProduct", "0c9f"}, {"bcdDevice", "0001"}, {"bDeviceClass", "ff"},
                    {"bDeviceSubClass", "00"}, {"bDeviceProtocol", "00"}});
        // The loader must outlive the opened object; TearDown closes the object through it before
        // the tree is removed.
        loader = std::make_unique<CRuxDevConLoad>();
        devcon = loader->RuxDevConOpen();
        ASSERT_NE(devcon, nullptr);
    }
    void TearDown() override {
        if (devcon) loader->RuxDevConClose(devcon);
        unsetenv("RUX_SYSFS_ROOT");
        fs::remove_all(root);
    }

    // The ofstream truncates, so each Write also clears whatever the library wrote earlier.
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Every device gets a driver folder with an empty unbind file and an empty driver_override.
    // Each attribute gets a trailing newline, as sysfs attribute files have.
    void Device(const char* bus, const std::string& name, const std::map<std::string, std::string>& attributes) {
        const fs::path dir = root / "bus" / bus / "devices" / name;
        fs::create_directories(dir / "driver");
        Write(dir / "driver" / "unbind", "");
        Write(dir / "driver_override", "");
        for (const auto& [key, value] : attributes) Write(dir / key, value + "\n");
    }
    void Pci(const std::string& name, const std::map<std::string, std::string>& a) { Device("pci", name, a); }
    void Usb(const std::string& name, const std::map<std::string, std::string>& a) { Device("usb", name, a); }

    // Empty means Disable never touched this device; otherwise the text is exactly what was
    // written.
    std::string Unbound(const char* bus, const std::string& name) {
        return Read(root / "bus" / bus / "devices" / name / "driver" / "unbind");
    }

    // Result and printed lines of one call.
    std::pair<int, std::string> Call(int (IFDevCon::*op)(const char*), const char* id) {
        ::testing::internal::CaptureStdout();
        // A member pointer lets the same helper drive Disable and Enable; stdout is captured
        // around the call only.
        const int result = (devcon->*op)(id);
        return {result, ::testing::internal::GetCapturedStdout()};
    }

    // The id is left-aligned and padded to 60 characters, then followed by ": " and the message.
    // For example, "?" and "Disabled" give "?", 59 spaces, ": Disabled" and a newline.
    static std::string Line(const std::string& id, const char* message) {
        char text[256];
        std::snprintf(text, sizeof text, "%-60s: %s\n", id.c_str(), message);
        return text;
    }

    fs::path root;
    std::unique_ptr<CRuxDevConLoad> loader;
    IFDevCon* devcon = nullptr;
};

// The unbind file is cleared before each pass, so the lowercase pass cannot pass on what the first
// pass left.
TEST_F(DevConTest, DisableUnbindsOnlyTheCarrierWhateverTheCaseOfItsId) {
    for (const char* id : {kCarrierId, "pci\\ven_4144&dev_0010&subsys_00000105"}) {
        Write(root / "bus/pci/devices/0000:02:00.0/driver/unbind", "");
        auto [result, out] = Call(&IFDevCon::Disable, id);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, Line(kCarrierInstance, "Disabled"));
        EXPECT_EQ(Unbound("pci", "0000:02:00.0"), "0000:02:00.0");
        EXPECT_EQ(Unbound("pci", "0000:03:00.0"), "");
        EXPECT_EQ(Unbound("usb", "1-1"), "");
    }
}

// Enable writes the bare device name to drivers_probe and a lone newline to driver_override. The
// unbind file stays empty.
TEST_F(DevConTest, EnableProbesTheDriverAgain) {
    auto [result, out] = Call(&IFDevCon::Enable, kCarrierId);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, Line(kCarrierInstance, "Enabled"));
    EXPECT_EQ(Read(root / "bus/pci/drivers_probe"), "0000:02:00.0");
    EXPECT_EQ(Read(root / "bus/pci/devices/0000:02:00.0/driver_override"), "\n");
    EXPECT_EQ(Unbound("pci", "0000:02:00.0"), "");
}

TEST_F(DevConTest, PatternsSelectTheDevicesTheyName) {
    struct Case {
        const char* pattern;
        std::vector<std::pair<const char*, std::string>> unbound;  // bus, device
    } cases[] = {
        {"PCI\\VEN_4144&DEV_00", {}},  // a shorter id no device lists
        {"PCI\\VEN_4144&DEV_00*", {{"pci", "0000:02:00.0"}}},
        {"PCI\\VEN_4144&DEV_0010", {{"pci", "0000:02:00.0"}}},  // listed among its compatible ids
        {"PCI\\CC_0200", {{"pci", "0000:03:00.0"}}},          // compatible ids count too
        {"USB\\VID_1781&PID_0C9F", {{"usb", "1-1"}}},
        {"@USB\\VID_1781&PID_0C9F\\1-1", {{"usb", "1-1"}}},  // instance id
        {"*", {{"pci", "0000:02:00.0"}, {"pci", "0000:03:00.0"}, {"usb", "1-1"}}},
        {"=net", {{"pci", "0000:03:00.0"}}},
        {"=NoSuchClass", {}},
        {"*VEN_FFFF*", {}},
    };
    // All three unbind files are cleared for each case, so only this case's writes remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        for (const char* d : {"0000:02:00.0", "0000:03:00.0"}) Write(root / "bus/pci/devices" / d / "driver/unbind", "");
        Write(root / "bus/usb/devices/1-1/driver/unbind", "");
        auto [result, out] = Call(&IFDevCon::Disable, c.pattern);
        EXPECT_EQ(result, 0);
        size_t lines = 0;
        // One printed line per device acted on, so the newline count must equal the number of
        // devices expected to be unbound.
        for (char ch : out) lines += ch == '\n';
        EXPECT_EQ(lines, c.unbound.size());
        for (const auto& [bus, name] : c.unbound) EXPECT_EQ(Unbound(bus, name), name);
    }
}

// With the driver folder gone there is nothing to unbind, yet the line still says Disabled and the
// result is 0.
TEST_F(DevConTest, DeviceWithoutDriverIsStillReportedDisabled) {
    fs::remove_all(root / "bus/pci/devices/0000:02:00.0/driver");
    auto [result, out] = Call(&IFDevCon::Disable, kCarrierId);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, Line(kCarrierInstance, "Disabled"));
}

// Removing the unbind file makes the write fail. The failure is printed, the walk goes on to the
// other devices, and the result is still 0.
TEST_F(DevConTest, FailedChangesArePrintedAndTheWalkGoesOn) {
    // The carrier's driver refuses the unbind; the other devices are still done.
    fs::remove(root / "bus/pci/devices/0000:02:00.0/driver/unbind");
    auto [result, out] = Call(&IFDevCon::Disable, "*");
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find(Line(kCarrierInstance, "Disable failed")), std::string::npos) << out;
    EXPECT_EQ(Unbound("pci", "0000:03:00.0"), "0000:03:00.0");
    EXPECT_EQ(Unbound("usb", "1-1"), "1-1");

    // With both files gone, Enable cannot write, so it prints "Enable fail" and still returns 0.
    fs::remove(root / "bus/pci/drivers_probe");
    fs::remove(root / "bus/pci/devices/0000:02:00.0/driver_override");
    std::tie(result, out) = Call(&IFDevCon::Enable, kCarrierId);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, Line(kCarrierInstance, "Enable fail"));
}

// Without a driver_override file Enable still writes drivers_probe and reports success.
TEST_F(DevConTest, EnableDoesNotNeedADriverOverride) {
    fs::remove(root / "bus/usb/devices/1-1/driver_override");
    auto [result, out] = Call(&IFDevCon::Enable, "USB\\VID_1781*");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, Line("USB\\VID_1781&PID_0C9F\\1-1", "Enabled"));
    EXPECT_EQ(Read(root / "bus/usb/drivers_probe"), "1-1");
}

// A device with no attribute files has no readable identifiers. "*" still matches it and prints
// "?", but "PCI\\*" does not.
TEST_F(DevConTest, UnreadableIdentifiersMatchNothingAndPrintAsQuestionMark) {
    Pci("0000:04:00.0", {});
    auto [result, out] = Call(&IFDevCon::Disable, "*");
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find(Line("?", "Disabled")), std::string::npos) << out;
    std::tie(result, out) = Call(&IFDevCon::Disable, "PCI\\*");
    EXPECT_EQ(out.find(Line("?", "Disabled")), std::string::npos) << out;
}

// A null id gives 3. With the bus folder gone, Disable gives 2 and prints nothing, and Rescan
// gives 2 as well.
TEST_F(DevConTest, ResultCodesForMissingArgumentAndMissingTree) {
    EXPECT_EQ(Call(&IFDevCon::Disable, nullptr).first, 3);
    fs::remove_all(root / "bus");
    auto [result, out] = Call(&IFDevCon::Disable, kCarrierId);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(devcon->Rescan(), 2);
}

// Rescan writes "1" to the pci rescan file.
TEST_F(DevConTest, RescanAsksThePciBus) {
    EXPECT_EQ(devcon->Rescan(), 0);
    EXPECT_EQ(Read(root / "bus/pci/rescan"), "1");
}

}  // namespace
