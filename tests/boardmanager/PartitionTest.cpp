/*
 * Exercises a board's partition table through IFRuxBoard: programming, listing, finding,
 * verifying, erasing and selecting partitions, and the texts given for failures. Each test takes a
 * board from Board(index), programs data files made by DataFile through the fixture's Program
 * helper, and compares the results with RuxBoardResult codes. Some tests also call lower-level
 * entry points of s_lib (readPartition, verifyAt, portCounts) to see flash addresses and transfer
 * counts. The bench log and the files under m_sysfs are read back to learn which commands and
 * restarts reached the carrier.
 */
#include <fstream>
#include <string>

#include "BoardFixture.h"
#include "Crc.h"

namespace boardtest {
namespace {

using PartitionTest = BoardTest;
namespace R = RuxBoardResult;

TEST_F(PartitionTest, ProgrammedPartitionsAreListedAndFound) {
    IFRuxBoard* board = Board(0);
    ASSERT_NE(board, nullptr);
    // Counts and result codes share one int return, so the caller must tell a negative code apart
    // from a count.
    EXPECT_EQ(board->GetPartitionCount(), R::FlashCorrupted);  // an erased flash has no table
    // Positions 0 and 2 are programmed and 1 is left free, so the table has two entries and
    // position 2 sits at table index 1.
    ASSERT_EQ(Program(board, 0, DataFile("zero.dat", 5000, 1)), R::Ok);
    const std::string two = DataFile("two.dat", 7000, 2);
    ASSERT_EQ(Program(board, 2, two, "rev B"), R::Ok);

    EXPECT_EQ(board->GetPartitionCount(), 2);
    EXPECT_EQ(board->FindPartition(2), 1);
    PartitionInfo info{};
    // GetPartition takes the table index that FindPartition returned, not the position; nPosition
    // in the result maps it back to 2.
    ASSERT_EQ(board->GetPartition(1, &info), R::Ok);
    EXPECT_EQ(info.nPosition, 2);
    EXPECT_EQ(info.nVerMajor, 2);
    EXPECT_EQ(info.nVerMinor, 5);
    EXPECT_STREQ(info.szComment, "rev B");
    EXPECT_EQ(std::string(info.szFileName), two);
    // The stored checksum equals GetFileCrc of the source file, so it is taken over the file as
    // programmed.
    EXPECT_EQ(info.nCrc, board->GetFileCrc(two.c_str()));
    EXPECT_NE(info.stDate.wYear, 0);
}

TEST_F(PartitionTest, ProgrammingOverAnExistingPartitionIsRefusedAndDescribed) {
    IFRuxBoard* board = Board(0);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(Program(board, 1, DataFile("one.dat", 3000, 1)), R::Ok);
    // Programming a second file to an occupied position returns Exception instead of overwriting
    // it.
    EXPECT_EQ(Program(board, 1, DataFile("again.dat", 3000, 9)), R::Exception);
    const std::string text = board->GetErrorText(R::Exception);
    // rfind with start 0 only matches at the beginning, so this checks the text starts with the
    // prefix, byte for byte.
    EXPECT_EQ(text.rfind("An exception has occured:\n\tMessage: ", 0), 0u) << text;
    EXPECT_NE(text.find("\tError code: 0x"), std::string::npos);
    // The text lives in the manager: asking again gives the same place, nothing to free.
    EXPECT_EQ(board->GetErrorText(R::Exception), board->GetErrorText(R::Exception));
    // Parses the hex number after the last "0x" in the text and checks that it equals nCode of the
    // last error, so the text and the record describe the same failure.
    EXPECT_EQ(board->GetLastError()->nCode, static_cast<uint32_t>(std::stoul(text.substr(text.rfind("0x")), nullptr, 16)));
    // After erasing the partition the same position takes the new file.
    EXPECT_EQ(board->ErasePartition(1), R::Ok);
    // Count 0 after erasing the only partition.
    EXPECT_EQ(board->GetPartitionCount(), 0);
    EXPECT_EQ(Program(board, 1, DataFile("again.dat", 3000, 9)), R::Ok);
}

TEST_F(PartitionTest, ErrorTexts) {
    IFRuxBoard* board = Board(0);
    ASSERT_NE(board, nullptr);
    const std::pair<int, const char*> cases[] = {
        {0, "No error\n"},
        {-1, "The active partition is unknown\n"},
        {-7, "The flash is empty\n"},
        {-9, "This operation doesn't support this board type\n"},
        {-11, "Unknown error\n"},
        {1, "Unknown error\n"},
    };
    // Both -11 and 1 give "Unknown error": codes without a text of their own, negative or
    // positive, fall to the same default.
    for (auto [code, text] : cases) EXPECT_STREQ(board->GetErrorText(code), text) << code;
}

// A verify that differs says where, from the one read of the partition it
// compared: no more transfers than a verify that matches.
TEST_F(PartitionTest, VerifyThatDiffersGivesTheFirstDifferenceFromTheSameRead) {
    IFRuxBoard* board = Board(0);
    ASSERT_NE(board, nullptr);
    const std::string file = DataFile("base.dat", 6000, 3);
    ASSERT_EQ(Program(board, 1, file), R::Ok);
    PartitionInfo info{};
    ASSERT_EQ(board->GetPartition(board->FindPartition(1), &info), R::Ok);
    unsigned address = 0, count = 0;
    // With a null buffer and length 0, readPartition returns 1 and still fills address, the
    // partition's start on flash; the expected differences are offsets added to it.
    ASSERT_EQ(s_lib.readPartition(board, 1, nullptr, 0, &address, &count), 1);
    const std::string base = ReadText(file);

    // Makes a copy of base cut to size with each byte from `from` on flipped by XOR 0x5A, so the
    // copy first differs at `from`. For short.dat, from is 6000 and size is 5000, so nothing is
    // flipped: the file is the partition's first 5000 bytes and the first difference is at its
    // end.
    auto variant = [&](const char* name, size_t from, size_t size) {
        std::string text = base.substr(0, size);
        for (size_t i = from; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ 0x5A);
        const std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const struct {
        const char* name;
        std::string file;
        int result;
        unsigned difference;  // from the partition's start
    } cases[] = {
        {"the same data", file, R::Ok, 0},
        {"differs from byte 4097 on", variant("late.dat", 4097, 6000), R::WrongCrc, 4097},
        {"differs in its first byte", variant("first.dat", 0, 6000), R::WrongCrc, 0},
        {"the partition's first 5000 bytes", variant("short.dat", 6000, 5000), R::WrongCrc, 5000},
    };
    // The matching case comes first in cases, so its receive count is known before any differing
    // case is compared with it.
    uint64_t matchingReads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuxSimPortCounts sent{};
        // The calls before and after verifyAt bracket it; sent after the second call is taken as
        // the transfers of that verify alone.
        ASSERT_EQ(s_lib.portCounts(0, &sent, 1), 0);
        // Preset to all ones so the matching case proves verifyAt leaves the value untouched.
        unsigned difference = 0xFFFFFFFF;
        EXPECT_EQ(s_lib.verifyAt(board, 1, c.file.c_str(), &difference), c.result);
        ASSERT_EQ(s_lib.portCounts(0, &sent, 1), 0);
        if (c.result == R::Ok) {
            matchingReads = sent.receives;
            EXPECT_EQ(difference, 0xFFFFFFFFu);  // nothing to say
        } else {
            // The difference is reported as a flash address, the partition's start plus the offset
            // in the file.
            EXPECT_EQ(difference, address + c.difference);
            EXPECT_EQ(sent.receives, matchingReads);
        }
    }
    // Without this, a matching case that counted no receives would let the equality checks on
    // differing cases pass trivially.
    EXPECT_GT(matchingReads, 0u);
}

TEST_F(PartitionTest, VerifyReadsInAboutAHundredPiecesAndComparesChecksums) {
    IFRuxBoard* board = Board(0);
    ASSERT_NE(board, nullptr);
    const std::string file = DataFile("small.dat", 250, 3);
    ASSERT_EQ(Program(board, 0, file), R::Ok);
    board->SetCallback(&Notices::Record, 42);
    Notices::Seen().clear();
    EXPECT_EQ(board->VerifyPartition(0, file.c_str()), R::Ok);
    // 83 pieces of 3 bytes and one of 1, each followed by its percentage, then 100.
    const auto& seen = Notices::Seen();
    // 250 bytes in pieces of 3: after the first piece 3/250 is 1.2 percent, giving 1; after the
    // 83rd, 249/250 gives 99; the last byte gives 100, then the closing 100.
    ASSERT_EQ(seen.size(), 85u);
    // The 42 given to SetCallback comes back as the second value of every notice.
    EXPECT_EQ(seen[0], std::make_pair(1, 42));
    EXPECT_EQ(seen[82].first, 99);
    EXPECT_EQ(seen[83].first, 100);
    EXPECT_EQ(seen[84].first, 100);

    // A file of the same size with other content gives WrongCrc, not Exception.
    EXPECT_EQ(board->VerifyPartition(0, DataFile("other.dat", 250, 4).c_str()), R::WrongCrc);
    EXPECT_EQ(board->VerifyPartition(3, file.c_str()), R::Exception);  // no such partition

    std::vector<unsigned char> data(250);
    unsigned address = 0, count = 0;
    // A 10-byte buffer is too small: the result is 1 and count reports the 250 bytes needed.
    EXPECT_EQ(s_lib.readPartition(board, 0, data.data(), 10, &address, &count), 1);
    EXPECT_EQ(count, 250u);
    // With room for the whole partition the result is 0 and the bytes equal the file; position 0
    // starts at address 0.
    ASSERT_EQ(s_lib.readPartition(board, 0, data.data(), 250, &address, &count), 0);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(std::string(data.begin(), data.end()), ReadText(file));
}

TEST_F(PartitionTest, ActivePartitionComesFromTheVersionWord) {
    // Version 3 reporting partition 2.
    WriteBench("[a]\nbus = pci\nname = A\ntype = 16\nversion = 0x00020300\nimage = images/a.img\n"
               "size_exponent = 25\nprogram_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n");
    IFRuxBoard* board = Board(0);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(Program(board, 0, DataFile("zero.dat", 100, 1)), R::Ok);
    ASSERT_EQ(Program(board, 2, DataFile("two.dat", 100, 2), "running"), R::Ok);
    const VersionInfo* version = board->ReadVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->nVersion, 3u);
    EXPECT_EQ(version->nRevision, 0u);
    EXPECT_EQ(version->nActivePartition, 2u);
    PartitionInfo info{};
    // GetActivePartition returns the active position and fills info from that position's table
    // entry.
    EXPECT_EQ(board->GetActivePartition(&info), 2);
    EXPECT_EQ(info.nPosition, 2);
    EXPECT_STREQ(info.szComment, "running");

    EXPECT_EQ(board->EraseFlash(), R::Ok);
    // After EraseFlash the count is 0, not the FlashCorrupted that a board with nothing programmed
    // gives.
    EXPECT_EQ(board->GetPartitionCount(), 0);
    EXPECT_EQ(board->GetActivePartition(&info), R::FlashEmpty);
}

TEST_F(PartitionTest, SelectRefusesBadPartitionsAndBoardTypes) {
    IFRuxBoard* typed16 = Board(0);
    IFRuxBoard* typed12 = Board(2);
    ASSERT_TRUE(typed16 && typed12);
    ASSERT_EQ(Program(typed16, 1, DataFile("one.dat", 100, 1)), R::Ok);
    // Position 4 is refused, and so is position 2, which is in range but empty.
    EXPECT_EQ(typed16->SelectPartition(4), R::NoSuchPartition);
    EXPECT_EQ(typed16->SelectPartition(2), R::NoSuchPartition);  // nothing stored there
    ASSERT_EQ(Program(typed12, 0, DataFile("small.dat", 100, 1)), R::Ok);
    // The type 12 board refuses the select even though position 0 holds data.
    EXPECT_EQ(typed12->SelectPartition(0), R::BoardTypeNotSupported);
    // Nothing reached the carriers' restart.
    EXPECT_EQ(ReadText(m_sysfs / "bus/pci/devices/0000:02:00.0/driver/unbind"), "");
}

TEST_F(PartitionTest, SelectSwitchesAVersion3CarrierAndRestartsIt) {
    IFRuxBoard* board = Board(0);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(Program(board, 1, DataFile("one.dat", 100, 1)), R::Ok);
    board->SetCallback(&Notices::Record, 7);
    Notices::Seen().clear();
    EXPECT_EQ(board->SelectPartition(1), R::Ok);
    // A select reports only a start notice of 1 and an end notice of 100, each with the user value
    // 7.
    EXPECT_EQ(Notices::Seen(), (std::vector<std::pair<int, int>>{{1, 7}, {100, 7}}));
    EXPECT_EQ(board->ReadVersion()->nActivePartition, 1u);
    EXPECT_EQ(board->GetActivePartition(nullptr), 1);
    // The bench log line shows the switch command reached the carrier.
    EXPECT_NE(ReadText(m_dir / "bench.log").find("partition switch to image 1"), std::string::npos);
    // The carrier was taken off its driver and probed again.
    EXPECT_EQ(ReadText(m_sysfs / "bus/pci/devices/0000:02:00.0/driver/unbind"), "0000:02:00.0");
    EXPECT_EQ(ReadText(m_sysfs / "bus/pci/drivers_probe"), "0000:02:00.0");
}

TEST_F(PartitionTest, SelectReconfiguresAnOlderCarrierAndRemembersThePartition) {
    IFRuxBoard* board = Board(1);  // type 14, version 2: no switch command
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(Program(board, 0, DataFile("zero.dat", 100, 1)), R::Ok);
    ASSERT_EQ(Program(board, 3, DataFile("three.dat", 100, 3), "three"), R::Ok);
    // Before any select this carrier cannot say which partition is active.
    EXPECT_EQ(board->GetActivePartition(nullptr), R::UnknownActive);
    EXPECT_EQ(board->SelectPartition(3), R::Ok);
    EXPECT_NE(ReadText(m_dir / "bench.log").find("reconfiguration to image 3"), std::string::npos);
    PartitionInfo info{};
    // After the select the manager answers from the partition it remembers, with that partition's
    // table entry.
    EXPECT_EQ(board->GetActivePartition(&info), 3);
    EXPECT_STREQ(info.szComment, "three");
    // This path restarts nothing through PCI: drivers_probe stays empty.
    EXPECT_EQ(ReadText(m_sysfs / "bus/pci/drivers_probe"), "");
}

TEST_F(PartitionTest, CarrierFailuresAreNeverReportedAsSuccessOrAsAWrongChecksum) {
    IFRuxBoard* board = Board(0);
    ASSERT_NE(board, nullptr);
    const std::string file = DataFile("one.dat", 4000, 1);
    ASSERT_EQ(Program(board, 1, file), R::Ok);
    SetPower(0, false);
    // With the carrier off, verify fails with Exception and a text saying so, never WrongCrc.
    EXPECT_EQ(board->VerifyPartition(1, file.c_str()), R::Exception);
    EXPECT_NE(std::string(board->GetErrorText(R::Exception)).find("switched off"), std::string::npos)
        << board->GetErrorText(R::Exception);
    // Without an answer to the version word the carrier is switched through its
    // configuration registers, which refuse the write.
    EXPECT_EQ(board->SelectPartition(1), R::NoHardware);
    // ReadVersion has no answer while the carrier is off.
    EXPECT_EQ(board->ReadVersion(), nullptr);
    SetPower(0, true);
    // Once power is back, verify succeeds again, so the failure left no lasting state.
    EXPECT_EQ(board->VerifyPartition(1, file.c_str()), R::Ok);
}

}  // namespace
}  // namespace boardtest
