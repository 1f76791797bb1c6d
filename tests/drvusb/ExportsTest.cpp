// The driver library as its users load it: by name, every export bound.
#include <gtest/gtest.h>

#include "ListFixture.h"
#include "RuxDrvUsbLoad.h"

namespace usbtest {
namespace {

class ExportsTest : public ListTest {
protected:
    // A bench of the carriers given, in a file of its own named by RUX_BENCH for
    // the library to find.
    void NameBench(const std::vector<std::string>& carriers) {
        StartBench(carriers);
        rux::usb::SetUsbBackend(nullptr);
        const fs::path named = m_dir / ("named" + std::to_string(++m_named) + ".bench");
        fs::copy_file(m_bench, named, fs::copy_options::overwrite_existing);
        setenv("RUX_BENCH", named.c_str(), 1);
    }
    int m_named = 0;
    void TearDown() override {
        unsetenv("RUX_BENCH");
        ListTest::TearDown();
    }
};

TEST_F(ExportsTest, aListOperationOpensTheLibraryAndACloseStartsAfresh) {
    NameBench({"RUX400"});
    CRuxDrvUsbLoad usb;
    UsbBoardInfo info{};
    ASSERT_EQ(usb.RuxUsbGetBoardInfo(0, &info), 0);
    EXPECT_STREQ(info.szName, "RUX400");
    EXPECT_EQ(info.nType, 3);
    EXPECT_EQ(usb.RuxUsbGetBoardCount(), 1);
    EXPECT_EQ(usb.RuxUsbGetBoardIndex(info.nAddress), 0);
    int major = -1, minor = -1, third = -1;
    EXPECT_EQ(usb.RuxUsbGetDLLVer(&major, &minor, &third), 0);
    EXPECT_EQ(major, RUX_VERSION_MAJOR);
    EXPECT_EQ(minor, RUX_VERSION_MINOR);
    EXPECT_STREQ(usb.RuxUsbGetError(2), "The USB device is in use by another program");
    EXPECT_STREQ(usb.RuxUsbGetError(4), "Invalid parameters");
    usb.RuxUsbClose();

    // Closed and opened again on a bench whose only carrier is unplugged.
    NameBench({"RUX400-off"});
    EXPECT_EQ(usb.RuxUsbOpen(kRuxUsbOwnWindow), 1);
    EXPECT_EQ(usb.RuxUsbOpen(kRuxUsbOwnWindow), 0);
    EXPECT_EQ(usb.RuxUsbGetBoardCount(), 0);
    EXPECT_EQ(usb.RuxUsbOpenBoard(0), nullptr);
    usb.RuxUsbClose();
}

}  // namespace
}  // namespace usbtest
