// The board object on an emulated carrier: the controller's core, RAM and
// scratch area, firmware, bulk transfers, presence, reset and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "UsbBench.h"

using namespace usbtest;

namespace {

class UsbBoard : public UsbBenchTest {};

uint32_t ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RUXExc& e) {
        return e.nError;
    }
    return 0;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

}  // namespace

TEST_F(UsbBoard, RamGoesDownAndComesBackInControllerPieces) {
    StartBench("firmware = none\n");
    CHwUsb* board = Board();
    const std::vector<uint8_t> image = Pattern(0x4000);
    Carrier().ClearControlLog();
    EXPECT_EQ(board->DownloadRam(image.data(), static_cast<int>(image.size()), false, false), 0);
    EXPECT_TRUE(Carrier().CoreHeld());
    EXPECT_EQ(Carrier().Ram(), image);
    const auto log = Carrier().ControlLog();
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](const auto& c) { return c.length <= 64; }));

    std::vector<uint8_t> back(0x4000);
    int count = 0x3FFF;
    Carrier().ClearControlLog();
    EXPECT_EQ(board->UploadRam(back.data(), &count, true), 1);
    EXPECT_EQ(count, 0x4000);
    EXPECT_TRUE(Carrier().ControlLog().empty());
    EXPECT_EQ(board->UploadRam(back.data(), &count, true), 0);
    EXPECT_EQ(back, image);
    EXPECT_FALSE(Carrier().CoreHeld());

    EXPECT_EQ(board->SaveRam((m_dir / "ram.bin").c_str()), 0);
    EXPECT_EQ(fs::file_size(m_dir / "ram.bin"), 0x4000u);
    EXPECT_EQ(ErrorOf([&] { board->SaveRam((m_dir / "no" / "ram.bin").c_str()); }), 0xE0003u);
    EXPECT_EQ(ErrorOf([&] { board->DownloadRam(nullptr, 4, false, false); }), 0xE0002u);
}

TEST_F(UsbBoard, ScratchOffsetBeyondTheAreaStartsAtItsBeginning) {
    StartBench();
    CHwUsb* board = Board();
    std::vector<uint8_t> data = Pattern(700);
    int count = 700;
    Carrier().ClearControlLog();
    EXPECT_EQ(board->WriteScratch(data.data(), &count, 600, true), 0);
    EXPECT_EQ(count, 512);
    const auto log = Carrier().ControlLog();
    ASSERT_GE(log.size(), 3u);  // hold, write, release
    EXPECT_EQ(log[1].value, 0xE000);
    EXPECT_EQ(log[1].length, 512);

    std::vector<uint8_t> back(100, 0);
    count = 100;
    EXPECT_EQ(board->ReadScratch(back.data(), &count, 500, false), 0);
    EXPECT_EQ(count, 12);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 12, data.begin() + 500));
    EXPECT_TRUE(Carrier().CoreHeld());
}

TEST_F(UsbBoard, CarrierFirmwareFromHexEnumeratesAgainAndServesTheFlash) {
    StartBench("firmware = none\n");
    CHwUsb* board = Board(true);
    ASSERT_TRUE(board->IsOpen());
    EXPECT_EQ(board->BulkOutEndPt, nullptr);
    const uint8_t before = board->USBAddress;
    EXPECT_EQ(ErrorOf([&] { board->Write("abcd", 4); }), 0xE0008u);

    EXPECT_EQ(board->LoadCarrierFirmware(), 0);
    EXPECT_EQ(Carrier().Running(), rux::sim::Fx2Carrier::Firmware::Carrier);
    m_backend->WaitForNotices();
    ASSERT_TRUE(board->IsOpen());
    EXPECT_NE(board->USBAddress, before);
    ASSERT_NE(board->BulkOutEndPt, nullptr);

    // Many request words in one transfer: two flash writes (an erased flash takes
    // the program command), then three reads and the version word, answered in order.
    std::vector<uint8_t> out = Words({0xAAA, 0xAA, 0x555, 0x55, 0xAAA, 0xA0, 0x10, 0x3C,  // program 0x3C at 0x10
                                      0x80000010, 0x80000011, 0xC0000000});
    EXPECT_EQ(board->Write(out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    uint8_t in[12] = {};
    EXPECT_EQ(board->Read(in, 12), 12);
    EXPECT_EQ(WordAt(in) & 0xFF, 0x3Cu);
    EXPECT_EQ(WordAt(in + 4) & 0xFF, 0xFFu);
    EXPECT_EQ(WordAt(in + 8), Carrier().Config().version);
    EXPECT_EQ(Carrier().Flash()->Peek(0x10), 0x3C);
}

// A pipe that stalls at once is a halt: cleared once, and the write ends there
// with what it moved instead of offering the same bytes again and again.
TEST_F(UsbBoard, AStalledPipeIsClearedOnceAndEndsTheWrite) {
    StartBench();
    CHwUsb* board = Board();
    ASSERT_NE(board->BulkOutEndPt, nullptr);
    uint8_t scratch[4] = {};
    int count = sizeof scratch;
    board->ReadScratch(scratch, &count, 0, false);  // holds the core: the firmware stops, the OUT pipe stalls
    const std::vector<uint8_t> words = Words({0xC0000000, 0xC0000000});
    EXPECT_EQ(board->Write(words.data(), static_cast<int>(words.size())), 0);
    EXPECT_EQ(Carrier().BulkOutAttempts(), 1u);
    EXPECT_EQ(Carrier().OutHaltsCleared(), 1u);
}

TEST_F(UsbBoard, FirmwareFileKindFollowsTheExactLowerCaseEnding) {
    StartBench("firmware = none\n");
    CHwUsb* board = Board();
    const std::string hex = ":040000001122334452\n:00000001FF\n";
    struct Case {
        const char* name;
        std::vector<uint8_t> ramStart;
    };
    const Case cases[] = {{"fw.hex", {0x11, 0x22, 0x33, 0x44}}, {"fw.HEX", {':', '0', '4', '0'}}};
    for (const Case& c : cases) {
        WriteText(m_dir / c.name, hex);
        EXPECT_EQ(board->LoadFirmwareFile((m_dir / c.name).c_str()), 0);
        const auto ram = Carrier().Ram();
        EXPECT_TRUE(std::equal(c.ramStart.begin(), c.ramStart.end(), ram.begin())) << c.name;
        // Unknown code runs: no new enumeration, the unlisted board only waited.
        EXPECT_EQ(m_slept.back(), 3000);
        board->OpenWithRetry();
    }
    EXPECT_EQ(ErrorOf([&] { board->LoadFirmwareFile((m_dir / "missing.hex").c_str()); }), 0xD0004u);
}

TEST_F(UsbBoard, ReadWaitsUntilAbortedFromAnotherThread) {
    StartBench();
    CHwUsb* board = Board();
    const std::vector<uint8_t> version = Words({0xC0000000});
    board->Write(version.data(), 4);  // one answer waits: the read gets it, then nothing more
    uint8_t in[8] = {};
    std::thread aborter([board] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        board->Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    const int got = board->Read(in, 8);
    aborter.join();
    EXPECT_EQ(got, 4);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // The flag does not outlive the read it stopped.
    board->Write(version.data(), 4);
    EXPECT_EQ(board->Read(in, 4), 4);
}

TEST_F(UsbBoard, UnpluggedCarrierIsAbsentAndNotOpen) {
    StartBench();
    CHwUsb* board = Board();
    EXPECT_EQ(board->CheckPresence(), 1);
    EXPECT_TRUE(board->IsOpen());
    Carrier().SetPlugged(false);
    EXPECT_EQ(board->CheckPresence(), 2);
    EXPECT_FALSE(board->IsOpen());
    EXPECT_EQ(board->LoadCoffFile("any.out", nullptr, nullptr), 2);
    EXPECT_EQ(ErrorOf([&] { board->ResetCpu(); }), 0u);
    EXPECT_EQ(ErrorOf([&] { board->Reset(); }), 0xE0001u);
}

TEST_F(UsbBoard, ResetWaitsForTheModuleAndDrainsTheInPipe) {
    struct Case {
        const char* store;  // board name | module type in the configuration store
        std::vector<int> slept;
    };
    const Case cases[] = {{nullptr, {2500}},
                          {"Korvella RUX248|RUX200", {2000, 2500}},  // RUX200 has a ResetDelay of 2000
                          {"Another carrier|RUX200", {2500}},
                          {"Korvella RUX248|RUX412", {2500}}};  // no ResetDelay
    for (const Case& c : cases) {
        if (c.store) setenv("RUX_FAKE_CFG_BOARD", c.store, 1);
        else unsetenv("RUX_FAKE_CFG_BOARD");
        StartBench();
        m_slept.clear();
        CHwUsb* board = Board();
        const std::vector<uint8_t> out = Words({0xC0000000, 0xC0000000});
        board->Write(out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(board->Reset(), 0);
        EXPECT_EQ(m_slept, c.slept) << (c.store ? c.store : "no store board");
        uint8_t in[4];
        EXPECT_EQ(board->ReadTimed(in, 4, 1), 0);
        m_boards.clear();
        rux::usb::SetUsbBackend(nullptr);
        m_backend.reset();
    }
}

// A program that closes gives up a reset waiting for its module: Abort ends the
// wait (here one that would take two minutes), and the reset drains nothing after.
TEST_F(UsbBoard, AbortEndsAResetThatWaitsForItsModule) {
    fs::create_directories(m_dir / "tim");
    WriteText(m_dir / "tim" / "SLOW.tim", "[Module]\nName = SLOW\nTimType = 901\nResetDelay = 120000\n");
    setenv("RUX_TIM_PATH", (m_dir / "tim").c_str(), 1);
    setenv("RUX_FAKE_CFG_BOARD", "Korvella RUX248|SLOW", 1);
    StartBench();
    CHwUsb* board = Board();
    board->SetSleepFunction(nullptr);  // real waits, which an abort can end
    auto reset = std::async(std::launch::async, [board] { return board->Reset(); });
    // An abort before the reset began its wait does not count: asked again until it ends.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reset.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until)
        board->Abort();
    ASSERT_EQ(reset.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(reset.get(), 0);
}

TEST_F(UsbBoard, DescriptorReportsMatchTheirGoldenText) {
    StartBench("serial = 0042\n");
    CHwUsb* board = Board();
    struct Case {
        const char* golden;
        std::function<int(const char*)> write;
    };
    const Case cases[] = {
        {"device_report.txt", [&](const char* f) { return board->WriteDeviceReport(f); }},
        {"configuration_report.txt", [&](const char* f) { return board->WriteConfigurationReport(f); }},
        {"pipe_report.txt", [&](const char* f) { return board->WritePipeReport(f); }},
    };
    for (const Case& c : cases) {
        const fs::path out = m_dir / c.golden;
        EXPECT_EQ(c.write(out.c_str()), 0);
        std::string text = ReadText(out);
        // Where the device sits changes from run to run.
        const std::string name = board->DeviceName;
        if (size_t at = text.find(name); !name.empty() && at != std::string::npos) text.replace(at, name.size(), "<device>");
        EXPECT_EQ(text, ReadText(fs::path(DRVUSB_GOLDEN) / c.golden)) << c.golden;
        EXPECT_EQ(ErrorOf([&] { c.write((m_dir / "no" / "report").c_str()); }), 0xE0003u);
    }
}

// A session as the driver library's callers run it, through the interface alone:
// firmware from HEX, the EEPROM programmed, verified and read back, the carrier
// firmware loaded again, the module flash reached and a COFF executable booted.
TEST_F(UsbBoard, WholeSessionThroughTheInterface) {
    StartBench("firmware = none\n");
    KorvellaIFHwUsb* board = Board(true);
    const std::string firmware = rux::usb::DefaultFirmwarePath(rux::usb::kFirmwareModelA);
    ASSERT_EQ(board->LoadFirmwareFile(firmware.c_str()), 0);
    m_backend->WaitForNotices();

    std::vector<uint8_t> image(200, 0x5A);
    image[0] = 0xC2;
    WriteBytes(m_dir / "carrier.iic", image);
    EXPECT_EQ(board->ProgramEeprom((m_dir / "carrier.iic").c_str()), 0);
    EXPECT_EQ(board->VerifyEeprom((m_dir / "carrier.iic").c_str()), 0);
    EXPECT_EQ(board->ReadEepromToFile((m_dir / "dump.bin").c_str()), 0);
    EXPECT_EQ(fs::file_size(m_dir / "dump.bin"), 0x4000u);

    // EEPROM writes leave the access firmware running: the carrier firmware goes back on.
    ASSERT_EQ(board->LoadCarrierFirmware(), 0);
    m_backend->WaitForNotices();
    ASSERT_TRUE(board->IsOpen());
    const std::vector<uint8_t> ask = Words({0x80000000, 0x80000001});
    ASSERT_EQ(board->Write(ask.data(), 8), 8);
    uint8_t answers[8] = {};
    ASSERT_EQ(board->Read(answers, 8), 8);
    EXPECT_EQ(answers[0], 0xFF);  // an erased module flash

    std::vector<uint8_t> coff(50 + 48 + 8, 0);
    coff[2] = 1;       // one section
    coff[16] = 28;     // optional header size
    coff[18] = 2;      // executable
    coff[50 + 16] = 8;               // section size
    coff[50 + 20] = 50 + 48;         // its data follows the header
    WriteBytes(m_dir / "app.out", coff);
    EXPECT_EQ(board->LoadCoffFile((m_dir / "app.out").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(Carrier().DspWords().front(), 0xBBBB0002u);
    EXPECT_EQ(Carrier().DspWords().size(), 2u + 2 + 2 + 2);
}

TEST_F(UsbBoard, CarrierFirmwareFollowsTheProductId) {
    struct Case {
        const char* keys;
        const char* firmware;  // tag the loaded image carries, "" when nothing is loaded
    };
    const Case cases[] = {
        {"product_id = 0x0D48\n", "RUX248FX"}, {"product_id = 0x0D50\n", "RUX248FX"},
        {"product_id = 0x0D51\n", "RUX244"},   {"product_id = 0x0D52\n", "RUX244"},
        {"product_id = 0x0D4A\n", ""},         {"vendor_id = 0x04B4\nproduct_id = 0x0D48\n", ""},
    };
    for (const Case& c : cases) {
        StartBench(std::string("firmware = none\n") + c.keys);
        const bool controllerMaker = std::string(c.keys).find("04B4") != std::string::npos;
        auto board = std::make_unique<CHwUsb>(0, nullptr, nullptr, controllerMaker ? 1 : 0);
        board->SetSleepFunction([](int) {});
        ASSERT_TRUE(board->OpenWithRetry()) << c.keys;
        EXPECT_EQ(board->LoadCarrierFirmware(), 0);
        const std::vector<uint8_t> ram = Carrier().Ram();
        const std::string text(ram.begin(), ram.begin() + 0x80);
        if (*c.firmware) {
            EXPECT_NE(text.find(std::string("CARRIER ") + c.firmware), std::string::npos) << c.keys;
        } else {
            EXPECT_EQ(text.find("KVSIMFW"), std::string::npos) << c.keys;
        }
        board.reset();
        rux::usb::SetUsbBackend(nullptr);
        m_backend.reset();
    }
}
