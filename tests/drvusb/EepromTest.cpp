// The boot EEPROM through the EEPROM access firmware: images, versions,
// programming in 64-byte blocks, verifying, reading back and erasing.
#include <gtest/gtest.h>

#include <algorithm>

#include "UsbBench.h"

using namespace usbtest;

namespace {

// The fixture writes EEPROM image files and picks the block offsets out of the carrier's control
// log.
class Eeprom : public UsbBenchTest {
protected:
    // An image of n bytes that starts like a boot record with version 0x1234.
    fs::path Image(const char* name, size_t n, uint8_t first = 0xC2) {
        // Bytes are 0x40 + i truncated to 8 bits; the first byte is then replaced, and the version
        // bytes at 5 and 6 are set only when the image has at least 7 bytes.
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0x40 + i);
        bytes[0] = first;
        if (n > 6) {
            bytes[5] = 0x34;
            bytes[6] = 0x12;
        }
        WriteBytes(m_dir / name, bytes);
        return m_dir / name;
    }

    std::vector<uint16_t> BlockWrites() {
        std::vector<uint16_t> at;
        for (const auto& c : Carrier().ControlLog())
            if (c.request == 0xA9 && c.requestType == 0x40) at.push_back(c.value);
        return at;
    }
};

}  // namespace

TEST_F(Eeprom, ImagesArePaddedToWholeBlocksWithAtLeastOneZeroByte) {
    struct Case {
        size_t size;
        std::vector<uint16_t> blocks;
    };
    // 128 bytes are written as three blocks, the last one all padding, so at least one zero byte
    // follows; 100 bytes fit in two blocks, with bytes 100 to 127 zero.
    for (const Case& c : {Case{128, {0, 64, 128}}, Case{100, {0, 64}}}) {
        StartBench();
        CHwUsb* board = Board();
        const fs::path image = Image("image.iic", c.size);
        Carrier().ClearControlLog();
        EXPECT_EQ(board->ProgramEeprom(image.c_str()), 0);
        EXPECT_EQ(BlockWrites(), c.blocks) << c.size;
        const std::vector<uint8_t> stored = Carrier().Eeprom();
        const size_t padded = c.blocks.size() * 64;
        // Every byte from the image's end to the end of the last block written must be zero.
        EXPECT_TRUE(std::all_of(stored.begin() + static_cast<long>(c.size), stored.begin() + static_cast<long>(padded),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(board->VerifyEeprom(image.c_str()), 0);
        // The bench is torn down for each size, so the next case starts with a new EEPROM.
        m_boards.clear();
        rux::usb::SetUsbBackend(nullptr);
        m_backend.reset();
    }
}

TEST_F(Eeprom, FilesThatAreNoImageTouchNothing) {
    StartBench();
    CHwUsb* board = Board();
    struct Case {
        const char* what;
        fs::path file;
        bool image;
        int program, fileVersion, verify;
    };
    // The results: a first byte of 0xC1 is no image (3); a 4-byte 0xC0 file is an image but has no
    // version bytes (3, and 4 when verified); a missing file gives 2.
    const Case cases[] = {
        {"first byte 0xC1", Image("c1.iic", 128, 0xC1), false, 3, 3, 3},
        {"shorter than its version bytes", Image("short.iic", 4, 0xC0), true, 3, 3, 4},
        {"missing", m_dir / "missing.iic", false, 2, 2, 2},
    };
    for (const Case& c : cases) {
        Carrier().ClearControlLog();
        EXPECT_EQ(board->IsEepromImage(c.file.c_str()), c.image) << c.what;
        EXPECT_EQ(board->ProgramEeprom(c.file.c_str()), c.program) << c.what;
        EXPECT_TRUE(BlockWrites().empty()) << c.what;
        int low = -1, high = -1;
        EXPECT_EQ(board->GetFileVersion(c.file.c_str(), &low, &high), c.fileVersion) << c.what;
        // low keeps -1 in every case, so a failed version read leaves its outputs unwritten.
        EXPECT_EQ(low, -1);
        // A 4-byte image cannot match an erased EEPROM; it is merely compared.
        EXPECT_EQ(board->VerifyEeprom(c.file.c_str()), c.verify) << c.what;
    }
}

TEST_F(Eeprom, VersionsAndReadBackLeaveTheCarrierRamInPlace) {
    StartBench();
    CHwUsb* board = Board();
    const fs::path image = Image("image.iic", 300);
    ASSERT_EQ(board->ProgramEeprom(image.c_str()), 0);
    int low = 0, high = 0;
    EXPECT_EQ(board->GetFileVersion(image.c_str(), &low, &high), 0);
    EXPECT_EQ(low, 0x34);
    EXPECT_EQ(high, 0x12);

    // The carrier RAM is captured before the EEPROM firmware is loaded to read the version, to
    // check that it is put back.
    const std::vector<uint8_t> carrierCode = Carrier().Ram();
    low = high = 0;
    EXPECT_EQ(board->GetEepromVersion(&low, &high), 0);
    EXPECT_EQ(low, 0x34);
    EXPECT_EQ(high, 0x12);
    EXPECT_EQ(Carrier().Ram(), carrierCode);  // restored after the EEPROM firmware ran
    EXPECT_TRUE(Carrier().CoreHeld());

    EXPECT_EQ(board->ReadEepromToFile((m_dir / "dump.bin").c_str()), 0);
    std::ifstream dump(m_dir / "dump.bin", std::ios::binary);
    const std::vector<uint8_t> dumped((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dumped, Carrier().Eeprom());

    std::vector<uint8_t> changed = dumped;
    // The dump is cut to 300 bytes and byte 200 is flipped, so verifying must report a mismatch
    // (4).
    changed.resize(300);
    changed[200] ^= 0xFF;
    WriteBytes(m_dir / "changed.iic", changed);
    EXPECT_EQ(board->VerifyEeprom((m_dir / "changed.iic").c_str()), 4);

    EXPECT_EQ(board->EraseEeprom(), 0);
    const std::vector<uint8_t> erased = Carrier().Eeprom();
    // Erasing leaves every EEPROM byte zero, the same value that pads programmed blocks.
    EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(Eeprom, FailuresBecomeResultsAndKeepAnEarlierDump) {
    // With no EEPROM connected, programming and erasing both give 7.
    StartBench("eeprom_connected = no\n");
    CHwUsb* board = Board();
    const fs::path image = Image("image.iic", 64);
    EXPECT_EQ(board->ProgramEeprom(image.c_str()), 7);
    EXPECT_EQ(board->EraseEeprom(), 7);

    // Without the EEPROM access firmware nothing can be read: an earlier dump survives.
    WriteText(m_dir / "dump.bin", "earlier dump");
    fs::create_directories(m_dir / "nofirmware");
    // Pointing the firmware path at an empty directory removes the EEPROM access firmware, so the
    // reads below give 6.
    setenv("RUX_FIRMWARE_PATH", (m_dir / "nofirmware").c_str(), 1);
    EXPECT_EQ(board->ReadEepromToFile((m_dir / "dump.bin").c_str()), 6);
    EXPECT_EQ(ReadText(m_dir / "dump.bin"), "earlier dump");
    // An output path that cannot be created gives 1, even with the firmware still missing, so the
    // output file is checked before the firmware.
    EXPECT_EQ(board->ReadEepromToFile((m_dir / "no" / "dump.bin").c_str()), 1);
    int low = 0, high = 0;
    EXPECT_EQ(board->GetEepromVersion(&low, &high), 6);
    EXPECT_EQ(board->VerifyEeprom(image.c_str()), 6);
}
