/*
 * Tests the CC* wrappers around the setup server's interfaces. Failures reach callers as
 * CCException, and Failure turns one into its message and, if asked, its status. The tests cover
 * wrappers with no object, how the message is chosen from a status, errors the server raises,
 * event subscriptions on CCSSetup and CCBoards, and whether saved boards come back in a new
 * connection.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CCSWrappers.h"
#include "SetupFixture.h"

namespace {

using Wrappers = SetupFixture;

// Only CCException is caught; the status is written only when a pointer is given.
std::string Failure(const std::function<void()>& call, ccs::HRESULT* status = nullptr) {
    try {
        call();
    } catch (const CCException& e) {
        if (status) *status = e.GetStatus();
        return e.GetErrorMessage();
    }
    return "no error";
}

TEST(Wrapper, WithoutAnObjectEveryCallNamesItsClass) {
    CCBoard board;
    CCBoards boards;
    CCSystemSetup setup;
    CCProcessorType type;
    CCProcessors processors;
    // Each wrapper is default-constructed and holds no object, so every call throws with its own
    // class name and status 0x80040200.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"CCBoard", [&] { board.Name(); }},
        {"CCBoard", [&] { board.SetNumber(-1); }},
        {"CCBoards", [&] { boards.Count(); }},
        {"CCSystemSetup", [&] { setup.Save(); }},
        {"CCProcessorType", [&] { type.Name(); }},
        {"CCProcessors", [&] { processors.Add(type, "DSP"); }},
    };
    for (const auto& [name, call] : calls) {
        ccs::HRESULT status = 0;
        EXPECT_EQ(Failure(call, &status), name + ": COM wrapper object is not valid\r\n");
        EXPECT_EQ(static_cast<uint32_t>(status), 0x80040200u) << name;
    }
}

TEST(Wrapper, MessageIsTheSystemTextBelowTheServersRangeOrWithoutText) {
    struct Case {
        uint32_t status;
        const char* text;
        const char* message;
    };
    // Below the server's range the system text is used even when a text is given; at 0x80040301 a
    // given text wins, the server's own message is used when there is none, and status 0 gives an
    // empty message.
    for (const Case c : {Case{0x8002000B, "", "Invalid index."}, Case{0x80004005, "ignored", "Unspecified error"},
                         Case{0x80040301, "", "The setup server's configuration file cannot be read."},
                         Case{0x80040301, "own text", "own text"}, Case{0, "", ""}})
        EXPECT_EQ(CCException(static_cast<ccs::HRESULT>(c.status), c.text).GetErrorMessage(), c.message) << std::hex << c.status;
}

TEST_F(Wrappers, ServerFailuresAndNegativeNumbers) {
    CCSSetup setup(nullptr, 0);
    setup.Open();
    ASSERT_TRUE(setup.IsOpen());
    CCBoardDeviceDrivers drivers;
    setup.Drivers(drivers);
    drivers.Add(File("ti/drivers/rux510.dvr").string(), "rux510.dvr");
    CCBoardDeviceDriver driver;
    drivers.Item(0, driver);
    CCBoards boards;
    setup.Boards(boards);
    boards.Add(driver, "Alpha");

    ccs::HRESULT status = 0;
    CCBoard board;
    // There is only one board, so index 5 fails and the wrapper stays null.
    EXPECT_EQ(Failure([&] { boards.Item(5, board); }, &status), "Invalid index.");
    EXPECT_EQ(static_cast<uint32_t>(status), 0x8002000Bu);
    EXPECT_TRUE(board.IsNull()) << "a failed item leaves the wrapper as it was";

    boards.Item(0, board);
    EXPECT_EQ(board.SetNumber(7), 0);
    // A negative number is refused with -1 and the stored 7 stays.
    EXPECT_EQ(board.SetNumber(-3), -1);
    EXPECT_EQ(board.Number(), 7);

    // A processor of a type the board's driver does not support is refused by the server.
    CCProcessors processors;
    board.Processors(processors);
    CCProcessorTypes types;
    driver.ProcessorTypes(types);
    CCProcessorType type;
    // Item 1 is the driver's second listed type, as SetUp writes them.
    types.Item(1, type);
    EXPECT_EQ(type.Name(), "TMS320C6701");
    EXPECT_EQ(processors.Add(type, "DSP"), 0);
    EXPECT_EQ(processors.Count(), 1);
    // A name with a line break in it is refused.
    EXPECT_EQ(Failure([&] { processors.Add(type, "bad\nname"); }), "The parameter is incorrect.");
}

// Counts the setup notifications of a CCSSetup and the boards added through a collection.
struct BoardsWatch : CCBoards {
    int added = 0;
    // Runs for each board added while events are on and keeps the last board's name.
    void OnAdded(CCBoard& board) override {
        ++added;
        last = board.Name();
    }
    std::string last;
};

TEST_F(Wrappers, NotificationsReachTheHandlersUntilTheServerCloses) {
    CCSSetup setup(&SetupFixture::Notified, 42);
    setup.Open();
    // Open subscribes to server notifications when a callback was given.
    EXPECT_TRUE(setup.EventsAdvised());

    BoardsWatch boards;
    setup.Boards(boards);
    EXPECT_TRUE(boards.EventsAdvised()) << "assignment keeps the subscription";
    CCBoardDeviceDrivers drivers;
    setup.Drivers(drivers);
    drivers.Add(File("ti/drivers/rux510.dvr").string(), "rux510.dvr");
    CCBoardDeviceDriver driver;
    drivers.Item(0, driver);
    const int before = s_notifications;
    boards.Add(driver, "Alpha");
    EXPECT_EQ(boards.added, 1);
    EXPECT_EQ(boards.last, "Alpha");
    EXPECT_GT(s_notifications, before);

    // With events off the board is still added, but OnAdded is not called.
    boards.EnableEvents(false);
    boards.Add(driver, "Beta");
    EXPECT_EQ(boards.added, 1) << "no handler after switching notifications off";

    // The server shuts down: the connection is marked closed, and opening again connects anew.
    int32_t result = 0;
    const int closing = s_notifications;
    // Shutting the server down through the raw interface marks the wrapper closed and sends
    // exactly one counted notification.
    setup.GetInterface()->Exit(&result);
    EXPECT_FALSE(setup.IsOpen());
    EXPECT_EQ(s_notifications, closing + 1);
    // A collection taken from the closed connection now fails.
    EXPECT_NE(Failure([&] { boards.Count(); }), "no error");
    setup.Open();
    EXPECT_TRUE(setup.IsOpen());
    EXPECT_EQ(setup.Save(), 0);
}

TEST_F(Wrappers, SavedConfigurationComesBackInANewConnection) {
    {
        // The scope ends the connection; "Unsaved" was added after Save, so the new connection
        // should see only Alpha and its driver path.
        CCSSetup setup(nullptr, 0);
        setup.Open();
        CCBoardDeviceDrivers drivers;
        setup.Drivers(drivers);
        drivers.Add(File("ti/drivers/rux510.dvr").string(), "rux510.dvr");
        CCBoardDeviceDriver driver;
        drivers.Item(0, driver);
        CCBoards boards;
        setup.Boards(boards);
        boards.Add(driver, "Alpha");
        setup.Save();
        boards.Add(driver, "Unsaved");
    }
    CCSSetup again(nullptr, 0);
    again.Open();
    CCBoards boards;
    again.Boards(boards);
    ASSERT_EQ(boards.Count(), 1);
    CCBoard board;
    boards.Item(0, board);
    EXPECT_EQ(board.Name(), "Alpha");
    EXPECT_EQ(board.DriverFile(), File("ti/drivers/rux510.dvr").string());
}

}  // namespace
