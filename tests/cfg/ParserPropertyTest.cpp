// The readers of outside files, given many damaged files: each is refused with its
// error or read whole, and what is read writes back to a file that reads the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CfgFixture.h"
#include "Crc16.h"
#include "SetupState.h"
#include "Stack.h"

namespace {

constexpr int kRounds = 3000;

// Applies 1 to 3 changes at random positions: replace a byte, cut the rest off, insert a byte, or
// flip one bit. A cut at position 0 empties the vector and ends the loop.
std::vector<uint8_t> Damage(std::vector<uint8_t> bytes, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 3), byte(0, 255);
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < changes && !bytes.empty(); ++i) {
        const size_t at = rng() % bytes.size();
        switch (kind(rng)) {
        case 0: bytes[at] = static_cast<uint8_t>(byte(rng)); break;
        case 1: bytes.resize(at); break;
        case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(byte(rng))); break;
        default: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        }
    }
    return bytes;
}

// The file's last two bytes are the CRC-16 of the bytes before them.
bool CheckValueMatches(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2) return false;
    const uint16_t crc = rux::cfg::Crc16(rux::cfg::kCrc16Start, bytes.data(), bytes.size() - 2);
    return bytes[bytes.size() - 2] == static_cast<uint8_t>(crc) && bytes[bytes.size() - 1] == static_cast<uint8_t>(crc >> 8);
}

TEST(StackFileProperty, DamagedFilesAreRefusedOrReadWhole) {
    // A fixed seed makes every run see the same damaged files.
    std::mt19937 rng(1234);
    CStack original;
    original.PushNumber(2);
    original.PushText("Alpha");
    original.PushNumber(0xFFFFFFFF);
    original.PushText("");
    original.PushText(std::string(300, 'x'));
    const std::vector<uint8_t> good = original.Serialize(1);
    int read = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Half the damaged files get a fresh check value, so that the item parser sees them.
        std::vector<uint8_t> bytes = Damage(good, rng);
        // Even rounds get a check value that matches the damage, so the item parser is reached;
        // odd rounds test the check itself.
        if (round % 2 == 0 && bytes.size() >= 6) {
            const uint16_t crc = rux::cfg::Crc16(rux::cfg::kCrc16Start, bytes.data(), bytes.size() - 2);
            bytes[bytes.size() - 2] = static_cast<uint8_t>(crc);
            bytes[bytes.size() - 1] = static_cast<uint8_t>(crc >> 8);
        }
        CStack stack;
        try {
            stack.Parse(bytes, 1);
        } catch (const CStackException& e) {
            EXPECT_FALSE(e.GetMessage().empty());
            continue;
        }
        // Whatever the damage, a file whose check value no longer matches is never read.
        EXPECT_TRUE(bytes == good || CheckValueMatches(bytes)) << "round " << round << ": a damaged file was read";
        ++read;
        CStack again;
        // Writing what was read and reading it again must give the same bytes.
        again.Parse(stack.Serialize(1), 1);
        EXPECT_EQ(again.Serialize(1), stack.Serialize(1)) << "round " << round;
        // A damaged file that is read holds at most one item more than the five pushed.
        EXPECT_LE(stack.Count(), original.Count() + 1) << "round " << round;
    }
    EXPECT_GT(read, 0) << "some damage keeps the file readable";
}

TEST(StackFileProperty, ItemsRoundTrip) {
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        CStack stack;
        std::vector<std::string> items;
        for (int n = static_cast<int>(rng() % 20); n > 0; --n) {
            // Each item is 0 to 39 copies of one lowercase letter.
            items.emplace_back(rng() % 40, static_cast<char>('a' + rng() % 26));
            stack.PushText(items.back());
        }
        CStack read;
        read.Parse(stack.Serialize(1), 1);
        // After Parse, PopText gives the items in the order they were pushed.
        for (const std::string& item : items) EXPECT_EQ(read.PopText(), item);
        EXPECT_EQ(read.Count(), 0u);
    }
}

using SetupStateProperty = CfgFixture;

TEST_F(SetupStateProperty, DamagedStateFilesAreRefusedOrReadWhole) {
    ccs::SetupState state;
    // One driver and one board with one processor give a state file with each kind of line to
    // damage.
    auto driver = std::make_shared<ccs::DriverRecord>(ccs::DriverRecord{"rux510.dvr", "/ti/drivers/rux510.dvr", {"TMS320C6701"}});
    state.drivers.push_back(driver);
    auto board = std::make_shared<ccs::BoardRecord>();
    board->name = "Alpha";
    board->driverName = "rux510.dvr";
    board->driverFile = driver->file;
    board->number = 5;
    board->processors.push_back(std::make_shared<ccs::ProcessorRecord>(ccs::ProcessorRecord{"DSP0", "TMS320C6701"}));
    state.boards.push_back(board);
    const std::string path = File("state.txt").string(), again = File("again.txt").string();
    std::string error;
    ASSERT_TRUE(ccs::SaveState(path, state, &error)) << error;
    const std::string good = ReadFileBytes(path);

    std::mt19937 rng(77);
    // Each round writes two files with a sync; a few hundred cover the line kinds.
    for (int round = 0; round < 150; ++round) {
        const std::vector<uint8_t> damaged = Damage(std::vector<uint8_t>(good.begin(), good.end()), rng);
        WriteFileBytes(path, std::string(damaged.begin(), damaged.end()));
        ccs::SetupState read;
        if (!ccs::LoadState(path, &read, &error)) {
            // A refused file is named by its path in the error.
            EXPECT_NE(error.find(path), std::string::npos);
            continue;
        }
        // Saving, reloading and saving again must give files of equal bytes, so the writer is
        // stable after one load.
        ASSERT_TRUE(ccs::SaveState(again, read, &error)) << error;
        ccs::SetupState reread;
        ASSERT_TRUE(ccs::LoadState(again, &reread, &error)) << "round " << round << ": " << error;
        ASSERT_TRUE(ccs::SaveState(path, reread, &error));
        EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(again)) << "round " << round;
    }
}

}  // namespace
