// A USB carrier beside a PCI one: the manager lists it through the USB driver
// library, commits to both at once, and survives the carrier being unplugged in
// the middle of a commit and plugged in again.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "ManagerFixture.h"

namespace fftest {
namespace {

using namespace std::chrono_literals;

class UsbCarrierTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // Opened in append mode, so the sections the base SetUp wrote stay; the leading newline
        // keeps the new [u] section apart from the last line before it.
        std::ofstream bench(m_dir / "test.bench", std::ios::app);
        bench << "\n[u]\nbus = usb\nname = RUX400\nimage = images/u.img\nsize_exponent = 24\n"
                 "program_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
        // The overwrite flag 1 replaces any value already in the environment, so the run directory
        // is the one under this test's own directory.
        setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        fs::create_directories(m_dir / "run");
    }

    fs::path UsbImage() const { return m_dir / "images/u.img"; }

    // Unplugs (false) or plugs in the USB carrier as "ruxbench usb" does.
    void Plug(bool in) {
        const fs::path control = m_dir / "test.bench.usb.ctl";
        const fs::path temp = m_dir / "usb.ctl.tmp";
        // Written to a temporary file first and renamed over the control file, so a reader of the
        // control file sees either the old command or the whole new one, never a half-written
        // line.
        std::ofstream(temp, std::ios::trunc) << "power 0 " << (in ? "on" : "off") << "\n";
        fs::rename(temp, control);
    }

    IFFlash* UsbFlash(Recorder& recorder) {
        // The USB flash is asked for only after the PCI flash at index 0 opens; if that fails the
        // caller gets null and its ASSERT_NE stops the test.
        if (!Flash(0, recorder)) return nullptr;
        IFFlash* flash = m_system->GetFlash(kBusUsb, 0);
        if (flash) recorder.Attach(flash);
        return flash;
    }

    static bool Holds(const std::vector<uint8_t>& image, uint32_t address, const std::string& file) {
        std::vector<uint8_t> data = ReadFile(file);
        // The bounds check comes first so std::equal never reads past the image: a 16-byte image,
        // address 10 and 8 bytes of data give 18 > 16 and return false.
        return address + data.size() <= image.size() && std::equal(data.begin(), data.end(), image.begin() + address);
    }
};

TEST_F(UsbCarrierTest, bothCarriersAreListedAndCommittedAtOnce) {
    Recorder pciRecorder, usbRecorder;
    IFFlash* pci = Flash(0, pciRecorder);
    ASSERT_NE(pci, nullptr);
    int pciCount = 0, usbCount = 0;
    m_system->GetBoardCount(&pciCount, &usbCount);
    EXPECT_EQ(pciCount, 2);
    EXPECT_EQ(usbCount, 1);
    // Zero-filled so the name is still a terminated string if GetBoardInfo writes nothing.
    char name[64] = {};
    int size = sizeof name;
    m_system->GetBoardInfo(kBusUsb, 0, name, &size);
    EXPECT_STREQ(name, "RUX400");
    IFFlash* usb = m_system->GetFlash(kBusUsb, 0);
    ASSERT_NE(usb, nullptr);
    usbRecorder.Attach(usb);
    ReadAndSelect(pci, pciRecorder, "RUX402");
    ReadAndSelect(usb, usbRecorder, "RUX400");

    const std::string pciFile = DataFile("pci.dat", 0x40000, 5);
    const std::string usbFile = DataFile("usb.dat", 0x40000, 6);
    pci->AddBlock(1, 1, 0, pciFile.c_str(), "pci", 1, AddrModeBasic, 0);
    usb->AddBlock(1, 1, 0, usbFile.c_str(), "usb", 1, AddrModeBasic, 0);
    // The PCI commit runs on its own thread while the USB commit runs on this one, so both commits
    // overlap; get() waits for it.
    auto pciCommit = std::async(std::launch::async, [&] { return pciRecorder.Run([&] { return pci->Commit(); }); });
    const int usbResult = usbRecorder.Run([&] { return usb->Commit(); });
    EXPECT_EQ(pciCommit.get(), kFlashResultDone);
    EXPECT_EQ(usbResult, kFlashResultDone);
    Close();

    const auto image = ReadFile(UsbImage());
    const StoredTable table = ReadTable(image);
    EXPECT_EQ(table.moduleType, 400u);
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].position, 1);
    EXPECT_TRUE(Holds(image, table.entries[0].address, usbFile));
    const StoredTable pciTable = ReadTable(ReadFile(Image(0)));
    ASSERT_EQ(pciTable.entries.size(), 1u);
    EXPECT_TRUE(Holds(ReadFile(Image(0)), pciTable.entries[0].address, pciFile));
}

TEST_F(UsbCarrierTest, anUnpluggedCarrierFailsItsCommitAndComesBack) {
    Recorder recorder;
    IFFlash* usb = UsbFlash(recorder);
    ASSERT_NE(usb, nullptr);
    ReadAndSelect(usb, recorder, "RUX400");
    const std::string file = DataFile("big.dat", 0x600000, 7);
    usb->AddBlock(0, 1, 0, file.c_str(), "big", 1, AddrModeBasic, 0);
    // Unplugged at the first progress of the commit.
    std::atomic<bool> unplugged{false};
    // exchange returns the old value, so only the first progress event with a positive value
    // unplugs the carrier, however many events follow.
    recorder.OnEvent([&](const Recorder::Event& e) {
        if (e.kind == kFlashCbProgress && e.a > 0 && !unplugged.exchange(true)) Plug(false);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recorder.Run([&] { return usb->Commit(); }), kFlashResultFailed);
    EXPECT_TRUE(unplugged.load());
    // The commit must end with a failure within 10 s instead of hanging on the missing carrier.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Cleared so the reads below do not unplug the carrier again.
    recorder.OnEvent(nullptr);

    // Plugged in again, the same carrier answers: its flash reads again.
    Plug(true);
    // Starts as failed so a loop that never gets a done result reports failure; the read is
    // retried every 100 ms for up to 10 s because the carrier may not answer at once.
    int result = kFlashResultFailed;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        result = recorder.Run([&] { return usb->ReadFlashInfo(); });
        if (result == kFlashResultDone) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(result, kFlashResultDone);
    int pciCount = 0, usbCount = 0;
    m_system->GetBoardCount(&pciCount, &usbCount);
    // Plugging back in leaves one USB carrier listed, not a second one.
    EXPECT_EQ(usbCount, 1);
}

}  // namespace
}  // namespace fftest
