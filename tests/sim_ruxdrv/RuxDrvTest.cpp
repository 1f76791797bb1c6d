#include <cstdlib>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Bench.h"
#include "BenchFixture.h"
#include "BenchProbe.h"
#include "BurstLines.h"
#include "Crc.h"

using namespace benchtest;

// The stand-in's probe, linked here rather than found by name.
extern "C" uint64_t RuxSimWatchPasses();

namespace {

TEST_F(BenchTest, ListsThePciCarriersOfTheBench) {
    std::string longName(40, 'N');
    ASSERT_EQ(Open(Carrier("a", "board = 7\n") + "[usb]\nbus = usb\nname = USB carrier\ntype = 6\n" +
                   "[b]\nbus = pci\nname = " + longName + "\ntype = 9\nimage = b.img\n"),
              0);
    ASSERT_EQ(RuxGetBoardCount(), 2);
    struct Case {
        int index;
        uint32_t type;
        const char* name;
        uint32_t board;
    } cases[] = {{0, 16, "Korvella RUX402", 7}, {1, 9, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The callers' record is 56 bytes; the guard bytes behind it must survive.
        uint8_t record[64];
        std::memset(record, 0xEE, sizeof record);
        ASSERT_EQ(RuxGetBoardInfo(c.index, record), 0);
        uint32_t type, board;
        std::memcpy(&type, record, 4);
        std::memcpy(&board, record + 36, 4);
        EXPECT_EQ(type, c.type);
        EXPECT_STREQ(reinterpret_cast<const char*>(record + 4), c.name);
        EXPECT_EQ(board, c.board);
        EXPECT_EQ(record[56], 0xEE);
        EXPECT_EQ(RuxGetBoardIndex(static_cast<int>(c.board)), c.index);
    }
    uint8_t record[56];
    EXPECT_NE(RuxGetBoardInfo(2, record), 0);
    EXPECT_EQ(RuxOpenBoard(2), nullptr);
    EXPECT_EQ(RuxOpenBoard(-1), nullptr);
}

TEST_F(BenchTest, ShippedBenchWorksFromAUserFolder) {
    // The run script copies the bench elsewhere; its images must follow it.
    ASSERT_EQ(Open(ReadText(fs::path(RUX_SOURCE_DIR) / "data" / "bench" / "default.bench")), 0);
    ASSERT_EQ(RuxGetBoardCount(), 2);
    const int exponents[] = {25, 24};
    for (int i = 0; i < 2; ++i) {
        RuxBoardInfo info{};
        ASSERT_EQ(RuxGetBoardInfo(i, &info), 0);
        EXPECT_EQ(info.nFlashExponent, static_cast<uint32_t>(exponents[i]));
        IFRuxBoard* board = RuxOpenBoard(i);
        ASSERT_NE(board, nullptr) << i;
        EXPECT_EQ(ReadFlash(board, 0), 0xFF);
    }
    EXPECT_EQ(fs::file_size(m_dir / "images" / "rux402.img"), 1u << 25);
    EXPECT_EQ(fs::file_size(m_dir / "images" / "rux412.img"), 1u << 24);
}

TEST_F(BenchTest, NoBenchMeansNoCarriers) {
    unsetenv("RUX_BENCH");
    EXPECT_EQ(RuxOpen(), 0);
    EXPECT_EQ(RuxGetBoardCount(), 0);
    EXPECT_EQ(RuxOpenBoard(0), nullptr);
}

// A folder reads as an empty stream; it must not pass for a bench without carriers.
TEST_F(BenchTest, ABenchThatIsAFolderIsRefused) {
    const fs::path dir = TestFolder() / "bench-folder";
    fs::create_directories(dir);
    setenv("RUX_BENCH", dir.c_str(), 1);
    EXPECT_NE(RuxOpen(), 0);
    char text[256];
    EXPECT_NE(RuxGetError(text, sizeof text), 0);
    EXPECT_NE(std::strstr(text, "is a folder"), nullptr) << text;
    RuxClose();
    const std::string command = std::string(RUX_BINARY_DIR) + "/bin/ruxbench list " + dir.string() + " 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(BenchTest, MalformedBenchIsRefusedWithFileAndLine) {
    struct Case {
        std::string text;
        const char* where;
    } cases[] = {
        {"[a]\nbus = pci\nname = A\ntype = x16\nimage = a.img\n", "test.bench:4:"},
        {"[a]\nbus = isa\n", "test.bench:2:"},
        {"[a]\nbus = pci\nname = A\nimage = a.img\nsize_exponent = 40\n", "test.bench:5:"},
        {"[a]\nbus = pci\nname = A\nimage = a.img\nhang_reed = yes\n", "test.bench:5:"},
        {"[a]\nbus = pci\nname = A\n", "has no 'image'"},
        {"[a]\nbus = pci\nname = A\nimage = a.img\nthis line is garbage\n", "test.bench:5:"},
        // A path longer than a line may be would otherwise name another file.
        {"[a]\nbus = pci\nname = A\nimage = " + std::string(250, 'd') + ".img\n", "test.bench:4:"},
        // A repeated key or section would silently keep only one of them.
        {"[a]\nbus = pci\nname = A\nimage = a.img\nname = B\n", "test.bench:5: key 'name' appears twice"},
        {"[a]\nbus = pci\nname = A\nimage = a.img\n[a]\ntype = 3\n", "test.bench:5: section [a] appears twice"},
        {"[bench]\nlog = x.log\n[bench]\nlog = y.log\n", "test.bench:3: section [bench] appears twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(Open(c.text), 0);
        EXPECT_EQ(RuxGetBoardCount(), 0);
        char text[256];
        EXPECT_NE(RuxGetError(text, sizeof text), 0);
        EXPECT_NE(std::strstr(text, c.where), nullptr) << text;
        RuxClose();
    }
}

TEST_F(BenchTest, PortWritesAndReadsTheFlashAndKeepsItBetweenRuns) {
    ASSERT_EQ(Open(Carrier("a")), 0);
    IFRuxBoard* board = RuxOpenBoard(0);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->Init(), 0);
    EXPECT_EQ(ReadFlash(board, 0x100), 0xFF);  // a new image is erased
    ProgramByte(board, 0x100, 0x5A);
    ProgramByte(board, 0xFFFFFF, 0x3C);
    // Several requests in one write queue their answers in order.
    PutWords(board, {0x100 | kRuxPortRead, 0x101 | kRuxPortRead, 0xFFFFFF | kRuxPortRead});
    EXPECT_EQ(board->GetPendingWords(), 3);
    EXPECT_EQ(GetWord(board), 0x5Au);
    EXPECT_EQ(GetWord(board), 0xFFu);
    EXPECT_EQ(GetWord(board), 0x3Cu);
    // Nothing queued: the read fails rather than inventing data.
    uint8_t word[4];
    EXPECT_THROW(board->ReadPort(word, 4), RUXExc);
    // Half a pair is refused.
    uint8_t half[4] = {0x00, 0x01, 0, 0};
    EXPECT_THROW(board->WritePort(half, 4), RUXExc);

    RuxClose();
    ASSERT_EQ(RuxOpen(), 0);
    board = RuxOpenBoard(0);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(ReadFlash(board, 0x100), 0x5A);
    EXPECT_EQ(ReadFlash(board, 0xFFFFFF), 0x3C);
}

TEST_F(BenchTest, TransferFaultsOfTheBenchReachThePort) {
    struct Case {
        const char* faults;
        bool readFails;
        bool writeFails;
    } cases[] = {
        {"fail_reads = 1\n", true, false},
        {"fail_writes = 1\n", false, true},
        {"fail_reads_after = 0\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_EQ(Open(Carrier("a", c.faults)), 0);
        IFRuxBoard* board = RuxOpenBoard(0);
        ASSERT_NE(board, nullptr);
        if (c.writeFails) {
            EXPECT_THROW(ProgramByte(board, 0x10, 0x00), RUXExc);
        }
        if (c.readFails) {
            EXPECT_THROW(ReadFlash(board, 0x10), RUXExc);
        }
        // One failed transfer, then the port works again.
        ProgramByte(board, 0x20, 0x12);
        EXPECT_EQ(ReadFlash(board, 0x20), 0x12);
        RuxClose();
    }
}

// The link time is paid by every port transfer, reads and writes alike; up to
// 32 writes are posted ahead of the link, and a poster that finds it that far
// behind waits until half of them are through. Only lower bounds are checked:
// a slow machine takes longer, never shorter.
TEST_F(BenchTest, EveryTransferTakesASlotOfTheLinksTime) {
    constexpr int kTransferUs = 2000;
    constexpr int kPosted = 32;
    constexpr int kRounds = kPosted + 1;
    ASSERT_EQ(Open(Carrier("a", "transfer_us = " + std::to_string(kTransferUs) + "\n")), 0);
    IFRuxBoard* board = RuxOpenBoard(0);
    ASSERT_NE(board, nullptr);
    struct Case {
        const char* name;
        std::function<void()> transfer;
        int slots;  // at least, for kRounds of them
    } cases[] = {
        {"write", [&] { PutWords(board, {0x10 | kRuxPortRead}); }, kPosted / 2},
        // Each read ends in a slot of its own, the first after the writes.
        {"read", [&] { EXPECT_EQ(GetWord(board), 0xFFu); }, kRounds - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) c.transfer();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(c.slots * kTransferUs));
    }
}

// A posted write's bus cycles come when its slot on the link begins, not when
// the host handed it over: a status read posted right behind a byte program
// reaches the chip a slot later, when a program shorter than a quarter slot is
// done, and its answer comes back only after both slots.
TEST_F(BenchTest, PostedWritesReachTheChipInTheirSlots) {
    constexpr int kTransferUs = 40'000;
    std::string carrier = Carrier("a", "transfer_us = " + std::to_string(kTransferUs) + "\n");
    carrier.replace(carrier.find("program_us = 0"), 14, "program_us = 8000");
    ASSERT_EQ(Open(carrier), 0);
    IFRuxBoard* board = RuxOpenBoard(0);
    ASSERT_NE(board, nullptr);
    const auto start = std::chrono::steady_clock::now();
    ProgramByte(board, 0x10, 0x12);
    // Two reads of the same byte: a busy chip would answer with its toggle bit
    // flipped between them.
    PutWords(board, {0x10 | kRuxPortRead, 0x10 | kRuxPortRead});
    uint8_t answers[8] = {};
    ASSERT_EQ(board->ReadPort(answers, sizeof answers), 8);
    EXPECT_EQ(answers[0], 0x12);
    EXPECT_EQ(answers[4], 0x12);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2 * kTransferUs + kTransferUs / 4));
}

TEST_F(BenchTest, CancelReleasesAHungTransfer) {
    ASSERT_EQ(Open(Carrier("a", "hang_read = yes\n")), 0);
    IFRuxBoard* board = RuxOpenBoard(0);
    ASSERT_NE(board, nullptr);
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        try {
            ReadFlash(board, 0);
        } catch (const RUXExc&) {
            failed = true;
        }
    });
    // The reader may not have reached the chip yet; cancel until something was hung.
    int released = 0;
    for (int i = 0; i < 5000 && released == 0; ++i) {
        released = board->CancelTransfer();
        if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(failed);
    EXPECT_EQ(board->CancelTransfer(), 0);
    EXPECT_EQ(ReadFlash(board, 0), 0xFF);
}

// The version word and the two ways to change the active image, each recorded
// in the state file beside the image and in the bench log.
TEST_F(BenchTest, ConfigurationFollowsTheActiveImage) {
    // Image 1 holds a stored bitstream (markers around its data), image 0 is erased.
    const uint8_t stored[] = {0xBC, 0xBC, 0xBC, 0xBC, 0x12, 0x34, 0x56, 0x00, 0xBC, 0xBC, 0xBC};
    ASSERT_EQ(Open(Carrier("a", "", 24)), 0);
    fs::create_directories(m_dir / "images");
    {
        std::ofstream image(m_dir / "images" / "a.img", std::ios::binary);
        std::vector<char> erased(1 << 24, static_cast<char>(0xFF));
        std::memcpy(&erased[kRuxImageSlotSize], stored, sizeof stored);
        image.write(erased.data(), static_cast<std::streamsize>(erased.size()));
    }
    IFRuxBoard* board = RuxOpenBoard(0);
    ASSERT_NE(board, nullptr);
    PutWords(board, {kRuxPortVersion});
    EXPECT_EQ(GetWord(board), 0x0301u);

    CCrc crc;
    char expectedCrc[16];
    std::snprintf(expectedCrc, sizeof expectedCrc, "0x%08X", crc.Compute(stored, sizeof stored));
    struct Case {
        uint32_t image;
        bool byPartitionSwitch;
        std::string status;
        std::string crc;
    } cases[] = {
        {1, false, "configured", expectedCrc},
        {0, true, "no bitstream", "0x00000000"},
        {3, false, "image outside the flash", "0x00000000"},  // 16 MiB hold images 0 and 1
        {1, true, "configured", expectedCrc},
    };
    fs::path state = m_dir / "images" / "a.img.fpga";
    size_t logLines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        if (c.byPartitionSwitch) {
            PutWords(board, {kRuxPortPartition | c.image, kRuxPortPartitionValue});
        } else {
            EXPECT_EQ(board->WriteRegister(kRuxRegionConfig, kRuxRegImage, c.image | 8), 0);
            EXPECT_EQ(board->WriteRegister(kRuxRegionConfig, kRuxRegControl, kRuxControlConfigure), 0);
        }
        PutWords(board, {kRuxPortVersion});
        EXPECT_EQ(GetWord(board), 0x0301u | c.image << 16);
        std::string text = ReadText(state);
        EXPECT_NE(text.find("image = " + std::to_string(c.image) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("status = " + c.status + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("crc = " + c.crc + "\n"), std::string::npos) << text;
        std::string log = ReadText(m_dir / "bench.log");
        size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
        EXPECT_EQ(lines, logLines + 1);
        logLines = lines;
        EXPECT_NE(log.rfind("image " + std::to_string(c.image) + ": " + c.status), std::string::npos) << log;
    }

    // A carrier opened again starts with the image it was last configured from.
    RuxClose();
    ASSERT_EQ(RuxOpen(), 0);
    uint8_t record[56];
    ASSERT_EQ(RuxGetBoardInfo(0, record), 0);
    uint32_t version;
    std::memcpy(&version, record + 40, 4);
    EXPECT_EQ(version, 0x0301u | 1u << 16);
}

struct StatusLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> reports;  // (index, status)

    static void Callback(IFRuxHWStatus* status, void* context) {
        auto* self = static_cast<StatusLog*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->reports.emplace_back(status->GetBoardIndex(), status->GetStatus());
        self->changed.notify_all();
    }
    std::pair<int, int> Report(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.at(i);
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return reports.size() >= count; });
    }
};

TEST_F(BenchTest, PowerSwitchReachesTheStatusCallback) {
    ASSERT_EQ(Open(Carrier("a") + Carrier("b")), 0);
    StatusLog log;
    RuxSetHWStatusCallback(&StatusLog::Callback, &log);
    IFRuxBoard* board = RuxOpenBoard(1);
    ASSERT_NE(board, nullptr);
    fs::path control = rux::sim::ControlFile(m_bench);

    rux::sim::WritePowerControl(control, 1, false);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.Report(0), std::make_pair(1, kRuxHWOff));
    EXPECT_EQ(board->GetHWStatus(), kRuxHWOff);
    EXPECT_THROW(ReadFlash(board, 0), RUXExc);
    EXPECT_NE(board->WriteRegister(kRuxRegionConfig, kRuxRegImage, 1), 0);

    // Held back around a reconfiguration, delivered afterwards.
    RuxStartScan();
    rux::sim::WritePowerControl(control, 1, true);
    const uint64_t passes = RuxSimWatchPasses();
    // A pass begun after the change would have reported it.
    ASSERT_TRUE(PollUntil([&] { return RuxSimWatchPasses() >= passes + 2; }));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.reports.size(), 1u);
    }
    RuxStopScan();
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.Report(1), std::make_pair(1, kRuxHWOn));
    EXPECT_EQ(ReadFlash(board, 0), 0xFF);
}

TEST_F(BenchTest, CarrierSwitchedOffBeforehandIsAnnounced) {
    ASSERT_EQ(Open(Carrier("a", "power = off\n")), 0);
    StatusLog log;
    RuxSetHWStatusCallback(&StatusLog::Callback, &log);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.Report(0), std::make_pair(0, kRuxHWOff));
}

// The bursts a programming needed: every address once, however often it was
// sent, also two bursts that share a line (a table's header and its entries).
TEST(BurstLinesTest, CountsEveryAddressOnce) {
    struct Case {
        const char* what;
        std::vector<uint32_t> addresses;
        uint64_t distinct;
    } cases[] = {
        {"each line once", {0, 32, 64, 96}, 4},
        {"a burst sent again", {0, 32, 32, 64, 32}, 3},
        {"two bursts in one line", {0x1FFE0000, 0x1FFE001C, 0x1FFE0020}, 3},
        {"one inside a line sent again", {28, 28, 32}, 2},
        {"far apart", {0x01FFFFE0, 0, 0x01FFFFE0}, 2},
    };
    for (const Case& c : cases) {
        rux::sim::BurstLines lines;
        for (const uint32_t a : c.addresses) lines.Add(a);
        EXPECT_EQ(lines.Count(), c.distinct) << c.what;
        lines.Clear();
        EXPECT_EQ(lines.Count(), 0u) << c.what;
        lines.Add(c.addresses.front());
        EXPECT_EQ(lines.Count(), 1u) << c.what << ", after a clear";
    }
}

}  // namespace
