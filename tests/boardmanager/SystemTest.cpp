/*
 * Tests IFRuxSystem as opened through the fixture: when the global error record exists, the list
 * of carriers and its bounds, reuse of one board manager per carrier, and the failure of Open when
 * no carrier library works. A counting message handler shows whether opening raised any message
 * boxes.
 */
#include <cstring>

#include "BoardFixture.h"
#include "MessageService.h"

namespace boardtest {
namespace {

// Counts boxes raised while CountBox is installed; answering with the style's default lets the
// code run on as it would without a handler.
int g_boxes = 0;
int CountBox(const char*, const char*, unsigned style, void*) {
    ++g_boxes;
    return rux::DefaultMessageAnswer(style);
}

using SystemTest = BoardTest;

TEST_F(SystemTest, ErrorRecordExistsOnlyBetweenOpenAndClose) {
    EXPECT_EQ(s_lib.error(), nullptr);
    ASSERT_NE(Open(), nullptr);
    ASSERT_NE(s_lib.error(), nullptr);
    EXPECT_EQ(s_lib.error()->nLine, 77);
    EXPECT_STREQ(s_lib.error()->szFile, "RuxBoardManager");
    // m_system is cleared after the close so it no longer refers to the closed system.
    s_lib.close(m_system);
    m_system = nullptr;
    EXPECT_EQ(s_lib.error(), nullptr);
}

TEST_F(SystemTest, ListsThePciCarriersQuietlyWhenThereAreNoUsbCarriers) {
    rux::SetMessageHandler(&CountBox);
    IFRuxSystem* system = Open();
    // The handler is removed right after Open, so only boxes raised while opening are counted.
    rux::SetMessageHandler(nullptr);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(g_boxes, 0);
    ASSERT_EQ(system->GetBoardCount(), 3);
    SystemBoardRecord records[3];
    EXPECT_EQ(system->GetBoards(records, 3), 3);
    const struct {
        const char* description;
        int type;
    } expected[] = {{"Korvella RUX402 on RUX8002", 16}, {"Korvella RUX412", 14}, {"Korvella RUX100", 12}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(records[i].szDescription, expected[i].description);
        EXPECT_EQ(records[i].nBoardType, expected[i].type);
        EXPECT_EQ(records[i].nBus, 0);
        EXPECT_EQ(records[i].nIndex, i);
        // pBoard stays null until OpenBoard makes a manager for that carrier.
        EXPECT_EQ(records[i].pBoard, nullptr);
    }
}

TEST_F(SystemTest, BoardListBoundsAreKept) {
    IFRuxSystem* system = Open();
    ASSERT_NE(system, nullptr);
    SystemBoardRecord records[2];
    // The 0xAB fill shows whether anything was written: a capacity of 2 for 3 carriers returns 0
    // and leaves the array as it was.
    std::memset(records, 0xAB, sizeof records);
    EXPECT_EQ(system->GetBoards(records, 2), 0);
    EXPECT_EQ(static_cast<unsigned char>(records[0].szDescription[0]), 0xAB);
    // -1, 3 and 1000 are all outside the three carriers, so each gives an empty record and no
    // manager.
    for (int index : {-1, 3, 1000}) {
        SystemBoardRecord r = system->GetBoard(index);
        EXPECT_EQ(r.szDescription[0], '\0');
        EXPECT_EQ(r.nBoardType, 0);
        EXPECT_EQ(r.pBoard, nullptr);
        EXPECT_EQ(system->OpenBoard(index), nullptr);
    }
    EXPECT_EQ(system->GetBoard(2).nBoardType, 12);
}

TEST_F(SystemTest, OpenBoardMakesOneManagerPerBoard) {
    IFRuxSystem* system = Open();
    ASSERT_NE(system, nullptr);
    IFRuxBoard* board = system->OpenBoard(1);
    ASSERT_NE(board, nullptr);
    // A second OpenBoard returns the same manager, and the carrier's record then points at it.
    EXPECT_EQ(system->OpenBoard(1), board);
    EXPECT_EQ(system->GetBoard(1).pBoard, board);
    EXPECT_NE(system->OpenBoard(0), board);
}

TEST_F(SystemTest, OpenFailsWithATextWhenNoCarrierLibraryWorks) {
    // A bench the PCI stand-in cannot read makes its RuxOpen fail; there is no USB library.
    WriteBench("[a]\nbus = pci\ntype = sixteen\n");
    EXPECT_EQ(Open(), nullptr);
    ASSERT_NE(s_lib.error(), nullptr);
    EXPECT_STREQ(s_lib.error()->szMessage, "Call to RuxOpen failed");
    EXPECT_STREQ(s_lib.error()->szFile, "RuxBoardManager");
    // close with a null system still clears the error record left by the failed Open.
    s_lib.close(nullptr);
    EXPECT_EQ(s_lib.error(), nullptr);
}

}  // namespace
}  // namespace boardtest
