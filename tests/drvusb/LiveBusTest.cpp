// Carriers on a live bus: two programmed carriers, one without firmware that a
// control loop keeps busy, and a device of another vendor, through unplugging,
// reordering, moving ports, foreign plugs and claims of another program. Every
// case ends with both flash images read back block by block: each block on a
// carrier is one written to that carrier, with the data its table promises.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "ListFixture.h"
#include "StoredBlocks.h"

namespace usbtest {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kA = 0, kB = 1, kC = 2;  // list entries as first filled
constexpr size_t kMouse = 3;                // the foreign device among the bench's devices

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 10000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class LiveBus : public ListTest {
protected:
    // A and B with module flashes, C without firmware (its control pipe only),
    // and a mouse, unplugged. serialA empty: A's descriptors carry no serial.
    void StartLiveBench(const std::string& serialA = "SA") {
        // Two block positions: the engine places them 8 MiB apart.
        const std::string flash = "size_exponent = 24\nprogram_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
        const std::string text =
            "[usb0]\nbus = usb\nname = Carrier A\nimage = flashA.img\nport = 1\nserial = " + serialA + "\n" + flash +
            "[usb1]\nbus = usb\nname = Carrier B\nimage = flashB.img\nport = 2\nserial = SB\n" + flash +
            "[usb2]\nbus = usb\nname = Carrier C\nport = 3\nserial = SC\nfirmware = none\n"
            "[usb3]\nbus = usb\nname = Mouse\nvendor_id = 0x046d\nproduct_id = 0xc077\nport = 5\npower = off\n";
        m_bench = m_dir / "live.bench";
        WriteText(m_bench, text);
        m_backend = rux::sim::EmulatedUsbBackend::FromBench(m_bench);
        rux::usb::SetUsbBackend(m_backend.get());
        m_list = std::make_unique<rux::usb::CFactoryUsb>();
        ASSERT_EQ(m_list->Open(kRuxUsbOwnWindow), 0);
        ASSERT_EQ(m_list->BoardCount(), 3);
        ASSERT_STREQ(Info(kA).szName, "Carrier A");
        ASSERT_STREQ(Info(kB).szName, "Carrier B");
    }

    rux::sim::Fx2Carrier& Device(size_t i) { return m_backend->Carrier(i); }

    void Plug(size_t device, bool on) {
        Device(device).SetPlugged(on);
        m_backend->WaitForNotices();
    }

    bool WaitPresent(unsigned entry) {
        return WaitFor([&] {
            UsbBoardInfo info{};
            return m_list->BoardInfo(entry, &info) == 0 && info.nStatus == 1;
        });
    }

    // Programs a block meant for carrier 'A' or 'B' through the board it gives;
    // what reached the flash is judged by CheckImages.
    int Program(IFHwUsb* board, char carrier, int position) {
        const std::string name = std::string(1, carrier) + "-" + std::to_string(position) + "-" +
                                 std::to_string(m_attempts++) + ".bin";
        const fs::path file = m_dir / name;
        std::vector<uint8_t> bytes(2000 + 37 * static_cast<size_t>(position));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + carrier + position);
        WriteBytes(file, bytes);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_meantFor[file.string()] = carrier;
        }
        const int rc = board ? board->FlashProgramBlock(file.c_str(), position, 1, 0) : 1;
        if (rc == 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_expected[carrier][position] = file.string();
        }
        return rc;
    }

    // Every block on a carrier was meant for it and holds its data; every
    // program that reported success is there.
    void CheckImages() {
        const std::pair<char, size_t> carriers[] = {{'A', 0}, {'B', 1}};
        for (const auto& [carrier, device] : carriers) {
            std::map<int, std::string> found;
            for (const StoredBlock& block : StoredBlocks(*Device(device).Flash())) {
                EXPECT_EQ(m_meantFor[block.file], carrier) << block.file << " found on carrier " << carrier;
                EXPECT_TRUE(block.dataMatches) << block.file;
                found[block.position] = block.file;
            }
            for (const auto& [position, file] : m_expected[carrier])
                EXPECT_EQ(found[position], file) << "carrier " << carrier << " position " << position;
        }
    }

    std::mutex m_mutex;
    std::atomic<int> m_attempts{0};
    std::map<std::string, char> m_meantFor;
    std::map<char, std::map<int, std::string>> m_expected;
};

// Each case runs on a bench of its own, set up and taken down around it.
class LiveBusCases : public LiveBus {
public:
    struct Case {
        const char* what;
        std::string serialA;
        std::function<void(LiveBusCases&)> run;
    };

    void TestBody() override {}

    void RunCase(const Case& c) {
        SetUp();
        StartLiveBench(c.serialA);
        if (!HasFatalFailure()) {
            c.run(*this);
            CheckImages();
        }
        TearDown();
    }

    static std::vector<Case> All() {
        return {
            {"A unplugged while B programs", "SA",
             [](LiveBusCases& f) {
                 IFHwUsb* a = f.m_list->OpenBoard(kA);
                 IFHwUsb* b = f.m_list->OpenBoard(kB);
                 ASSERT_NE(a, nullptr);
                 ASSERT_NE(b, nullptr);
                 ASSERT_EQ(f.Program(a, 'A', 0), 0);
                 std::atomic<int> bFailures{0};
                 std::thread writer([&] {
                     for (int p = 0; p < 3; ++p) bFailures += f.Program(b, 'B', p % 2) != 0;
                 });
                 f.Plug(0, false);
                 // A's board finds no device at A's place: nothing goes anywhere.
                 EXPECT_NE(f.Program(a, 'A', 1), 0);
                 writer.join();
                 EXPECT_EQ(bFailures.load(), 0);
                 f.Plug(0, true);
                 ASSERT_TRUE(f.WaitPresent(kA));
                 EXPECT_EQ(f.Program(a, 'A', 0), 0) << a->FlashGetStatusText();
             }},
            {"A and B come back in swapped order", "SA",
             [](LiveBusCases& f) {
                 IFHwUsb* a = f.m_list->OpenBoard(kA);
                 IFHwUsb* b = f.m_list->OpenBoard(kB);
                 ASSERT_NE(a, nullptr);
                 ASSERT_NE(b, nullptr);
                 f.Plug(0, false);
                 f.Plug(1, false);
                 f.Plug(1, true);  // B is now the first device of its vendor on the bus
                 f.Plug(0, true);
                 ASSERT_TRUE(f.WaitPresent(kA));
                 ASSERT_TRUE(f.WaitPresent(kB));
                 EXPECT_STREQ(f.Info(kA).szName, "Carrier A");
                 EXPECT_EQ(f.Program(a, 'A', 0), 0) << a->FlashGetStatusText();
                 EXPECT_EQ(f.Program(b, 'B', 1), 0) << b->FlashGetStatusText();
                 EXPECT_EQ(f.m_list->BoardCount(), 3);
             }},
            {"A replugged at another port keeps its entry by its serial", "SA",
             [](LiveBusCases& f) {
                 IFHwUsb* a = f.m_list->OpenBoard(kA);
                 ASSERT_NE(a, nullptr);
                 f.Plug(0, false);
                 f.Device(0).MoveToPort(7);
                 f.Plug(0, true);
                 ASSERT_TRUE(f.WaitPresent(kA));
                 EXPECT_EQ(f.Program(a, 'A', 0), 0) << a->FlashGetStatusText();
                 EXPECT_EQ(f.m_list->BoardCount(), 3);
             }},
            {"B moved to A's port while A is away is not taken by A's board", "SA",
             [](LiveBusCases& f) {
                 IFHwUsb* a = f.m_list->OpenBoard(kA);
                 IFHwUsb* b = f.m_list->OpenBoard(kB);
                 ASSERT_NE(a, nullptr);
                 ASSERT_NE(b, nullptr);
                 f.Plug(0, false);
                 f.Plug(1, false);
                 f.Device(1).MoveToPort(1);
                 f.Plug(1, true);
                 ASSERT_TRUE(f.WaitPresent(kB));
                 // A's place now holds a carrier with another serial: A's block goes nowhere.
                 EXPECT_NE(f.Program(a, 'A', 0), 0);
                 EXPECT_EQ(f.Program(b, 'B', 1), 0) << b->FlashGetStatusText();
             }},
            {"A without a serial replugged at another port is a new entry", "",
             [](LiveBusCases& f) {
                 IFHwUsb* a = f.m_list->OpenBoard(kA);
                 IFHwUsb* b = f.m_list->OpenBoard(kB);
                 ASSERT_NE(a, nullptr);
                 ASSERT_NE(b, nullptr);
                 f.Plug(0, false);
                 f.Device(0).MoveToPort(7);
                 f.Plug(0, true);
                 ASSERT_TRUE(WaitFor([&] { return f.m_list->BoardCount() == 4; }));
                 // The old entry's board knows only port 1, where nothing is now.
                 EXPECT_NE(f.Program(a, 'A', 0), 0);
                 EXPECT_EQ(f.Program(b, 'B', 0), 0);
                 IFHwUsb* moved = f.m_list->OpenBoard(3);
                 ASSERT_NE(moved, nullptr);
                 EXPECT_STREQ(f.Info(3).szName, "Carrier A");
                 EXPECT_EQ(f.Program(moved, 'A', 1), 0) << moved->FlashGetStatusText();
             }},
            {"a foreign device comes and goes during a control loop", "SA",
             [](LiveBusCases& f) {
                 IFHwUsb* c = f.m_list->OpenBoard(kC);
                 ASSERT_NE(c, nullptr);
                 std::atomic<bool> stop{false};
                 std::atomic<int> wrong{0}, rounds{0};
                 std::thread loop([&] {
                     while (!stop) {
                         uint8_t out[16], back[16] = {};
                         for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(rounds + i);
                         int n = sizeof out, m = sizeof back;
                         try {
                             c->WriteScratch(out, &n, 0, false);
                             c->ReadScratch(back, &m, 0, false);
                             wrong += std::memcmp(out, back, sizeof out) != 0;
                         } catch (const RUXExc&) {
                             ++wrong;  // C never left: no request may fail
                         }
                         ++rounds;
                     }
                 });
                 std::thread info([&] {
                     while (!stop) f.Info(kC);  // a presence check reopens C beside the loop
                 });
                 for (int i = 0; i < 10; ++i) f.Plug(kMouse, i % 2 == 0);
                 ASSERT_TRUE(WaitFor([&] { return rounds.load() > 20; }));
                 stop = true;
                 loop.join();
                 info.join();
                 EXPECT_EQ(wrong.load(), 0);
                 IFHwUsb* a = f.m_list->OpenBoard(kA);
                 ASSERT_NE(a, nullptr);
                 EXPECT_EQ(f.Program(a, 'A', 0), 0);
             }},
            {"a foreign device comes and goes during a commit", "SA",
             [](LiveBusCases& f) {
                 IFHwUsb* a = f.m_list->OpenBoard(kA);
                 IFHwUsb* b = f.m_list->OpenBoard(kB);
                 ASSERT_NE(a, nullptr);
                 ASSERT_NE(b, nullptr);
                 std::atomic<bool> stop{false};
                 std::thread mouse([&] {
                     for (int i = 0; !stop; ++i) f.Device(kMouse).SetPlugged(i % 2 == 0);
                 });
                 for (int p = 0; p < 3; ++p) {
                     EXPECT_EQ(f.Program(a, 'A', p % 2), 0) << a->FlashGetStatusText();
                     EXPECT_EQ(f.Program(b, 'B', p % 2), 0) << b->FlashGetStatusText();
                 }
                 stop = true;
                 mouse.join();
                 f.m_backend->WaitForNotices();
                 EXPECT_EQ(f.m_list->BoardCount(), 3);  // the mouse is never listed
             }},
            {"a carrier claimed by another program is refused until it lets go", "SA",
             [](LiveBusCases& f) {
                 f.Device(1).SetClaimedElsewhere(true);
                 EXPECT_EQ(f.m_list->OpenBoard(kB), nullptr);
                 EXPECT_EQ(f.Info(kB).nAccess, 2);
                 EXPECT_STREQ(rux::usb::UsbErrorText(2), "The USB device is in use by another program");
                 IFHwUsb* a = f.m_list->OpenBoard(kA);
                 ASSERT_NE(a, nullptr);
                 EXPECT_EQ(f.Program(a, 'A', 0), 0);
                 f.Device(1).SetClaimedElsewhere(false);
                 IFHwUsb* b = f.m_list->OpenBoard(kB);
                 ASSERT_NE(b, nullptr);
                 EXPECT_EQ(f.Program(b, 'B', 0), 0) << b->FlashGetStatusText();
             }},
        };
    }
};

TEST(LiveBusTable, everyCaseEndsWithEachBlockOnItsOwnCarrier) {
    for (const LiveBusCases::Case& c : LiveBusCases::All()) {
        SCOPED_TRACE(c.what);
        LiveBusCases run;
        run.RunCase(c);
    }
}

}  // namespace
}  // namespace usbtest
