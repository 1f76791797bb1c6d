// The module flash behind a USB carrier: the word port over the bulk pipes and
// the board's flash operations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "ListFixture.h"
#include "UsbFlash.h"

namespace usbtest {
namespace {

using namespace std::chrono_literals;

class UsbFlashTest : public ListTest {
protected:
    IFHwUsb* Claimed(const std::string& extra = "") {
        StartBench({"RUX400"}, extra);
        EXPECT_EQ(m_list->Open(kRuxUsbNoWindow), 0);
        IFHwUsb* board = m_list->OpenBoard(0);
        EXPECT_NE(board, nullptr);
        return board;
    }

    std::string DataFile(size_t size) {
        const fs::path file = m_dir / "block.bin";
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        WriteBytes(file, bytes);
        return file.string();
    }
};

TEST_F(UsbFlashTest, readRequestsGoOutAsFlaggedAddressesAndAnswersCarryTheBytes) {
    // The flash image holds known bytes at 0x1000 before the carrier starts.
    std::vector<uint8_t> image(1u << 20, 0xFF);
    image[0x1000] = 0x11;
    image[0x1001] = 0x22;
    image[0x1002] = 0x33;
    WriteBytes(m_dir / "flash0.img", image);
    IFHwUsb* board = Claimed();
    ASSERT_NE(board, nullptr);
    m_backend->Carrier(0).ClearOutLog();

    const uint32_t requests[] = {0x80001000, 0x80001001, 0x80001002};
    ASSERT_EQ(rux::usb::CFlash::kPort.send(board, requests, 3), 0);
    uint32_t answers[3] = {};
    ASSERT_EQ(rux::usb::CFlash::kPort.receive(board, answers, 3), 0);
    EXPECT_EQ(answers[0] & 0xFF, 0x11u);
    EXPECT_EQ(answers[1] & 0xFF, 0x22u);
    EXPECT_EQ(answers[2] & 0xFF, 0x33u);
    const std::vector<uint8_t> out = m_backend->Carrier(0).OutLog();
    EXPECT_EQ(out, Words({0x80001000, 0x80001001, 0x80001002}));
}

TEST_F(UsbFlashTest, aProgrammedBlockIsDescribedAndErasedOnlyByItsPosition) {
    IFHwUsb* board = Claimed();
    ASSERT_NE(board, nullptr);
    const std::string file = DataFile(3000);
    ASSERT_EQ(board->FlashProgramBlock(file.c_str(), 0, 2, 7), 0) << board->FlashGetStatusText();

    unsigned size = 10;
    char small[10];
    EXPECT_EQ(board->FlashGetBlockText(0, small, &size), 1);
    char text[1024] = {};
    unsigned big = sizeof text;
    ASSERT_EQ(board->FlashGetBlockText(0, text, &big), 0);
    EXPECT_EQ(size, std::strlen(text));
    const std::string described = text;
    EXPECT_EQ(described.rfind("Programmed bitstream: " + file + "\r\nBitstream size: ", 0), 0u) << described;
    EXPECT_NE(described.find("Bitstream version: 2.7\r\n"), std::string::npos) << described;

    // A position no block has describes the first block and erases nothing.
    char other[1024] = {};
    unsigned otherSize = sizeof other;
    EXPECT_EQ(board->FlashGetBlockText(99, other, &otherSize), 0);
    EXPECT_STREQ(other, text);
    EXPECT_EQ(board->FlashEraseBlock(99), 1);
    big = sizeof text;
    EXPECT_EQ(board->FlashGetBlockText(0, text, &big), 0);

    EXPECT_EQ(board->FlashEraseBlock(0), 0);
    big = sizeof text;
    EXPECT_EQ(board->FlashGetBlockText(0, text, &big), 2);
}

TEST_F(UsbFlashTest, aBoardWithoutFlashAnswersAsOne) {
    StartBench({"RUX400"});
    CHwUsb board(0, nullptr, nullptr, 0);
    char text[64];
    unsigned size = sizeof text;
    EXPECT_EQ(board.FlashErase(), 1);
    EXPECT_EQ(board.FlashEraseBlock(1), 1);
    EXPECT_EQ(board.FlashProgramBlock("x", 1, 0, 0), 1);
    EXPECT_EQ(board.FlashGetBlockText(1, text, &size), 2);
    EXPECT_STREQ(board.FlashGetStatusText(), "unknown");
}

TEST_F(UsbFlashTest, aCarrierUnpluggedWhileProgrammingEndsTheOperationWithAnError) {
    IFHwUsb* board = Claimed();
    ASSERT_NE(board, nullptr);
    // The carrier leaves the bus at the first progress the engine reports.
    struct Unplug {
        rux::sim::Fx2Carrier* carrier;
        bool done = false;
    } unplug{&m_backend->Carrier(0)};
    board->SetFlashProgressCallback(
        [](int kind, int, int, void* context) {
            auto* u = static_cast<Unplug*>(context);
            if (kind == 0 && !u->done) {
                u->done = true;
                u->carrier->SetPlugged(false);
            }
            return 1;
        },
        &unplug);
    const std::string file = DataFile(100000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(board->FlashProgramBlock(file.c_str(), 0, 1, 0), 1);
    EXPECT_TRUE(unplug.done);
    // Well within the engine's watchdog time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
}

TEST_F(UsbFlashTest, aHungTransferIsAbortedByTheWatchdogThroughThePipes) {
    // The carrier never finishes the first flash write it is sent.
    IFHwUsb* board = Claimed("hang_write = yes\n");
    ASSERT_NE(board, nullptr);
    // Without the abort the erase would wait for ever; the engine decides what
    // the operation then reports.
    const auto start = std::chrono::steady_clock::now();
    board->FlashErase();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 10000ms);
    // The pipes work again afterwards.
    const uint32_t request = 0x80000000;
    uint32_t answer = 0;
    EXPECT_EQ(rux::usb::CFlash::kPort.send(board, &request, 1), 0);
    EXPECT_EQ(rux::usb::CFlash::kPort.receive(board, &answer, 1), 0);
}

}  // namespace
}  // namespace usbtest
