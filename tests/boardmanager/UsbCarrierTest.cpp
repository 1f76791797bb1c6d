/*
 * Puts a USB carrier library ahead of the PCI one on RUX_LIBRARY_PATH, so the system lists the two
 * PCI carriers of the bench followed by the USB carrier. Environment variables choose the USB
 * carrier's image file, type and version; they are set after the base SetUp, and TearDown restores
 * the path and drops the image so later tests see no USB carrier. The tests cover the listing,
 * partition work over USB, switching for several carrier types and versions, and a USB library
 * that finds no carrier.
 */
#include <cstdlib>
#include <string>

#include "BoardFixture.h"

namespace boardtest {
namespace {

namespace R = RuxBoardResult;

// Two PCI carriers and the test USB carrier, whose library comes first on the path.
class UsbCarrierTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        // FAKE_USB_DIR comes first so its library is found before the one in RUX_BINARY_DIR/bin.
        setenv("RUX_LIBRARY_PATH", FAKE_USB_DIR ":" RUX_BINARY_DIR "/bin", 1);
        setenv("RUX_FAKE_USB_IMAGE", (m_dir / "usb.img").c_str(), 1);
        // The default type and version; a test may change them with UseUsbCarrier before it opens
        // a board.
        UseUsbCarrier("9", "0x0301");
        const char* timing = "program_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
        WriteBench(std::string("[a]\nbus = pci\nname = A\ntype = 16\nimage = a.img\nsize_exponent = 20\n") + timing +
                   "[b]\nbus = pci\nname = B\ntype = 14\nimage = b.img\nsize_exponent = 20\n" + timing);
    }
    void TearDown() override {
        BoardTest::TearDown();
        setenv("RUX_LIBRARY_PATH", RUX_BINARY_DIR "/bin", 1);
        unsetenv("RUX_FAKE_USB_IMAGE");
    }
    static void UseUsbCarrier(const char* type, const char* version) {
        setenv("RUX_FAKE_USB_TYPE", type, 1);
        setenv("RUX_FAKE_USB_VERSION", version, 1);
    }
    // Reads the file beside the USB image where the switch commands sent to the carrier are
    // written.
    std::string Switches() { return ReadText(m_dir / "usb.img.switch"); }
};

TEST_F(UsbCarrierTest, UsbCarriersFollowThePciOnes) {
    IFRuxSystem* system = Open();
    ASSERT_NE(system, nullptr);
    ASSERT_EQ(system->GetBoardCount(), 3);
    const SystemBoardRecord usb = system->GetBoard(2);
    // USB carriers have bus 1, where the PCI ones have 0, and their index continues after the PCI
    // indices 0 and 1.
    EXPECT_EQ(usb.nBus, 1);
    EXPECT_EQ(usb.nIndex, 2);
    EXPECT_EQ(usb.nBoardType, 109);
    // The friendly name, cut to the field.
    EXPECT_STREQ(usb.szDescription, "Korvella RUX8000 USB carrier wi");
    EXPECT_NE(system->OpenBoard(2), nullptr);
    // Index 3 is past the three carriers, so no manager is made.
    EXPECT_EQ(system->OpenBoard(3), nullptr);
}

TEST_F(UsbCarrierTest, PartitionsAreProgrammedVerifiedAndErasedOverThePipes) {
    IFRuxBoard* board = Board(2);
    ASSERT_NE(board, nullptr);
    const std::string file = DataFile("usb.dat", 5000, 5);
    ASSERT_EQ(Program(board, 1, file), R::Ok);
    EXPECT_EQ(board->GetPartitionCount(), 1);
    EXPECT_EQ(board->VerifyPartition(1, file.c_str()), R::Ok);
    EXPECT_EQ(board->VerifyPartition(1, DataFile("other.dat", 5000, 6).c_str()), R::WrongCrc);
    EXPECT_EQ(board->ErasePartition(1), R::Ok);
    EXPECT_EQ(board->GetPartitionCount(), 0);
}

TEST_F(UsbCarrierTest, EveryUsbCarrierIsSwitchedByTheCommandOnItsPipe) {
    const struct {
        const char* type;
        const char* version;
    } cases[] = {{"9", "0x0301"}, {"9", "0x0201"}, {"6", "0x0100"}, {"7", "0x0301"}, {"11", "0x0200"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + " version " + c.version);
        UseUsbCarrier(c.type, c.version);
        // Removing the file makes each case see only its own switch command.
        fs::remove(m_dir / "usb.img.switch");
        IFRuxBoard* board = Board(2);
        ASSERT_NE(board, nullptr);
        // FindPartition is negative when position 3 holds nothing; since the image file stays
        // between cases, only a case that finds it missing programs it.
        if (board->FindPartition(3) < 0) {
            ASSERT_EQ(Program(board, 3, DataFile("three.dat", 100, 3)), R::Ok);
        }
        EXPECT_EQ(board->SelectPartition(3), R::Ok);
        // Every type and version is switched by the same command and value.
        EXPECT_EQ(Switches(), "partition 3 value 240\n");
        EXPECT_EQ(board->ReadVersion()->nActivePartition, 3u);
        EXPECT_EQ(board->GetActivePartition(nullptr), 3);
        // Closing the system makes the next Board(2) open a fresh carrier with the type and
        // version set for its case.
        s_lib.close(m_system);
        m_system = nullptr;
    }
    // No USB carrier is restarted through the PCI device.
    EXPECT_EQ(ReadText(m_sysfs / "bus/pci/devices/0000:02:00.0/driver/unbind"), "");
}

TEST_F(UsbCarrierTest, UsbLibraryWithoutCarriersLeavesThePciSide) {
    // Without an image the USB library reports no carrier, leaving only the two PCI carriers.
    unsetenv("RUX_FAKE_USB_IMAGE");
    IFRuxSystem* system = Open();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->GetBoardCount(), 2);
}

}  // namespace
}  // namespace boardtest
