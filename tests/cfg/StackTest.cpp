/*
 * Tests CStack, the list of numbers and texts behind the store's ".stk" files, and SaveStack and
 * LoadStack built on it. In the layout the tests check, a four-byte little-endian version and item
 * count come first. Each item follows as a four-byte length and its bytes, and the file ends in a
 * CRC-16 of everything before it, low byte first. Load failures reach the tests as CStackException
 * messages through StackError. A refused file must leave the registry file unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CfgFixture.h"
#include "Crc16.h"
#include "Stack.h"

namespace {

using StackFile = CfgFixture;

// Only CStackException is caught; any other exception passes through to the test.
std::string StackError(const std::function<void()>& call) {
    try {
        call();
    } catch (const CStackException& e) {
        return e.GetMessage();
    }
    return "no error";
}

TEST(Crc16, MatchesTheCheckValue) {
    // The nine digits are the usual CRC check input, and the expected value fixes the exact CRC
    // variant.
    const std::string digits = "123456789";
    EXPECT_EQ(rux::cfg::Crc16(rux::cfg::kCrc16Start, reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
              0x29B1);
}

TEST(Stack, PopsItemsInOrderAndOnlyAtTheirLength) {
    CStack stack;
    // Items come back in the order they were pushed: the number first, then "TIM", then the empty
    // text.
    stack.PushNumber(0xA1B2C3D4);
    stack.PushText("TIM");
    stack.PushText("");
    uint8_t two[2];
    // The next item is four bytes long, so a two-byte pop is refused and leaves it in place for
    // PopNumber.
    EXPECT_EQ(StackError([&] { stack.Pop(two, 2); }), "Read from stack failed");
    EXPECT_EQ(stack.PopNumber(), 0xA1B2C3D4u);
    EXPECT_EQ(stack.PopText(), "TIM");
    EXPECT_EQ(stack.PopText(), "");
    // All three items have been taken, so one more pop fails.
    EXPECT_EQ(StackError([&] { stack.PopNumber(); }), "Read from stack failed");
}

TEST(Stack, FileLayoutIsVersionCountItemsAndCheckValue) {
    CStack stack;
    stack.PushNumber(2);
    const std::vector<uint8_t> bytes = stack.Serialize(1);
    // Version 1, item count 1, item length 4 and the value 2, each four bytes long and
    // little-endian.
    const std::vector<uint8_t> head = {1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_EQ(bytes.size(), head.size() + 2);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    const uint16_t crc = rux::cfg::Crc16(0xFFFF, bytes.data(), head.size());
    // The check value follows the 16 bytes, low byte at 16 and high byte at 17.
    EXPECT_EQ(bytes[16], crc & 0xFF);
    EXPECT_EQ(bytes[17], crc >> 8);
}

TEST_F(StackFile, SaveAndLoadRestoreEverythingButBoardTypes) {
    EnterTwoBoardSystem();
    const std::string path = File("system.stk").string();
    EXPECT_EQ(m_cfg.SaveStack(path.c_str()), 0);

    m_cfg.ClearAll(true);
    m_cfg.SetBoardCount(3);
    m_cfg.SetBoardName(2, "Stays");
    // These changes come after the save, so loading must undo the count of 3 and the name on board
    // 2, while board type 9 survives.
    m_cfg.SetBoardType(0, 9);
    EXPECT_EQ(m_cfg.LoadStack(path.c_str()), 0);

    uint32_t count = 0;
    m_cfg.GetBoardCount(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(BoardName(0), "Alpha");
    EXPECT_EQ(BoardName(1), "Beta");
    EXPECT_EQ(m_cfg.GetMaster(0), -1);
    EXPECT_EQ(m_cfg.GetMaster(1), 0);
    EXPECT_EQ(TimName(0, 0), "TIM-A");
    EXPECT_EQ(TimName(1, 0), "TIM-B");
    EXPECT_EQ(TimName(1, 1), "");
    EXPECT_EQ(ProcText(&IFCfg::GetProcName, 0, 1), "DSP_A1");
    EXPECT_EQ(ProcText(&IFCfg::GetProcCcsDriver, 1, 0), "RUX510.DVR");
    EXPECT_EQ(ProcText(&IFCfg::GetProcCcsInternal, 0, 0), "CPU_A0");
    EXPECT_EQ(ProcText(&IFCfg::GetProcCcsType, 1, 0), "TMS320C6201");
    int32_t type = 0;
    m_cfg.GetBoardType(0, &type);
    EXPECT_EQ(type, 9) << "board types are not in the file";

    // Saving again gives the same bytes: nothing was lost or added on the way.
    const std::string again = File("again.stk").string();
    m_cfg.SaveStack(again.c_str());
    // Saving again gives the same bytes, which shows that the load lost nothing.
    EXPECT_EQ(ReadFileBytes(again), ReadFileBytes(path));
}

TEST_F(StackFile, BadFilesAreRefusedAndLeaveTheStoreUntouched) {
    EnterTwoBoardSystem();
    const std::string good = File("good.stk").string();
    m_cfg.SaveStack(good.c_str());
    const std::string bytes = ReadFileBytes(good);

    // Rewrites the check value so that only the content is wrong.
    auto sealed = [](std::string b) {
        b.resize(b.size() - 2);
        const uint16_t crc = rux::cfg::Crc16(0xFFFF, reinterpret_cast<const uint8_t*>(b.data()), b.size());
        b.push_back(char(crc & 0xFF));
        b.push_back(char(crc >> 8));
        return b;
    };
    std::string flipped = bytes;
    // Byte 9 lies in the first item's length field; without resealing, the check value no longer
    // matches.
    flipped[9] ^= 0x40;
    std::string version2 = bytes;
    version2[0] = 2;
    std::string moreItems = bytes;
    // Byte 4 is the low byte of the item count; a count five higher is still accepted, and the
    // expected result is "no error".
    moreItems[4] = char(moreItems[4] + 5);
    // The board count says three boards where the file holds two.
    std::string moreBoards = bytes;
    // Bytes 12 to 15 hold the first item, the board count, so the file now claims a third board it
    // lacks.
    moreBoards[12] = 3;
    // Half the file unsealed fails the check value; sealed, it passes the check and then runs out
    // of items while reading.
    std::string cutShort = bytes.substr(0, bytes.size() / 2);

    struct Case {
        const char* what;
        std::string file;  // empty: no file
        const char* error;
    };
    const std::vector<Case> cases = {
        {"missing file", "", "File not found"},
        {"five bytes", bytes.substr(0, 5), "Stack file to small"},
        {"version 2", sealed(version2), "Incorrect version number in stack file"},
        {"one byte changed", flipped, "Invalid stack file"},
        {"cut short", cutShort, "Invalid stack file"},
        {"cut short and sealed", sealed(cutShort), "Read from stack failed"},
        {"item count beyond the items", sealed(moreItems), "no error"},
        {"board count beyond the items", sealed(moreBoards), "Read from stack failed"},
    };
    // The registry file is read once, and every refused load must leave it identical.
    const std::string registryBefore = ReadFileBytes(RegistryPath());
    for (const Case& c : cases) {
        const std::string path = File("case.stk").string();
        // The file is removed every time, so the "missing file" case, which writes nothing, really
        // has no file.
        std::filesystem::remove(path);
        if (!c.file.empty()) WriteFileBytes(path, c.file);
        EXPECT_EQ(StackError([&] { m_cfg.LoadStack(path.c_str()); }), c.error) << c.what;
        EXPECT_EQ(ReadFileBytes(RegistryPath()), registryBefore) << c.what;
    }
}

TEST_F(StackFile, FailuresToWriteAreReported) {
    EnterTwoBoardSystem();
    const std::string path = File("system.stk").string();
    m_cfg.SaveStack(path.c_str());
    // Saving into a folder that does not exist is reported instead of being skipped.
    EXPECT_EQ(StackError([&] { m_cfg.SaveStack(File("no/such/folder.stk").c_str()); }), "File was not created");

    // Restoring into a registry that cannot be written is not a success.
    m_cfg.SetBoardName(0, "Renamed");
    LockRegistry();
    EXPECT_NE(StackError([&] { m_cfg.LoadStack(path.c_str()); }).find("Registry could not be written"), std::string::npos);
    // The restore failed, so board 0 keeps the name it had before the load.
    EXPECT_EQ(BoardName(0), "Renamed");
}

}  // namespace
