// The board list: enumeration, board information, claims between threads and
// processes, hot-plug arrival and removal, and transfers kept safe from the
// presence check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ListFixture.h"
#include "NamedMutex.h"

namespace usbtest {
namespace {

using namespace std::chrono_literals;
using rux::usb::DeviceChangeFilter;

// True when a thread other than the caller can take the named mutex (and gives it back).
bool FreeElsewhere(const std::string& name) {
    bool taken = false;
    std::thread([&] {
        rux::NamedMutex other(name);
        taken = other.TryLock();
        if (taken) other.Unlock();
    }).join();
    return taken;
}

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(ListTest, twoCarriersAreListedByIndexWithTheirMutexes) {
    StartBench({"RUX400", "RUX200"});
    ASSERT_EQ(m_list->Open(kRuxUsbNoWindow), 0);
    EXPECT_EQ(m_list->BoardCount(), 2);
    const char* names[] = {"RUX400", "RUX200"};
    for (unsigned i = 0; i < 2; ++i) {
        const UsbBoardInfo info = Info(i);
        EXPECT_EQ(info.nType, 3);
        EXPECT_STREQ(info.szName, names[i]);
        EXPECT_EQ(info.nStatus, 1);
        EXPECT_EQ(info.nAccess, 0);
        EXPECT_EQ(m_list->BoardIndex(info.nAddress), static_cast<int>(i));
        // Listing made the carrier's mutex, named after its place on the bus.
        const std::string name = rux::usb::UsbBoardMutexName("1-" + std::to_string(i + 1));
        EXPECT_EQ(name, "RUXMutexUsbBoard1-" + std::to_string(i + 1));
        EXPECT_TRUE(fs::exists(rux::NamedMutex::FileFor(name))) << i;
    }
    EXPECT_EQ(m_list->BoardIndex(126), -1);
    UsbBoardInfo info{};
    EXPECT_EQ(m_list->BoardInfo(2, &info), 3);
    EXPECT_EQ(m_list->OpenBoard(2), nullptr);
}

TEST_F(ListTest, noCarrierOpensOnceWithNothing) {
    StartBench({"RUX400-off"});
    EXPECT_EQ(m_list->Open(kRuxUsbOwnWindow), 1);
    EXPECT_EQ(m_list->Open(kRuxUsbOwnWindow), 0);
    EXPECT_EQ(m_list->BoardCount(), 0);
}

TEST(UsbBoardTable, typesAndErrorTexts) {
    struct Row {
        int vendor, product, type;
    } rows[] = {{0x04B4, 0x1234, 1}, {0x1781, 0x0D49, 2}, {0x1781, 0x0D48, 3}, {0x1781, 0x0D4F, 8},
                {0x1781, 0x0D4E, 9}, {0x1781, 0x0D50, 10}, {0x1781, 0x0D51, 0}, {0x1234, 0x0D48, 0}};
    for (const Row& r : rows) EXPECT_EQ(rux::usb::UsbBoardType(r.vendor, r.product), r.type) << std::hex << r.product;
    const char* texts[] = {"Ok", "Fail to open the USB device", "The USB device is in use by another program",
                           "Value out of range", "Invalid parameters", "Unknown error"};
    for (int code = 0; code < 6; ++code) EXPECT_STREQ(rux::usb::UsbErrorText(code), texts[code]) << code;
}

TEST(DeviceChange, arrivalAndRemovalNeedANodeChangeInTheirOrder) {
    using S = DeviceChangeFilter::Signal;
    constexpr int kOtherType = 5;
    struct Step {
        int code, type;
        S expected;
    };
    const std::vector<std::vector<Step>> cases = {
        // An arrival alone says nothing; the node change after it says it once.
        {{rux::usb::kDeviceArrival, 0, S::None}, {rux::usb::kDevNodesChanged, 0, S::Arrival},
         {rux::usb::kDevNodesChanged, 0, S::None}},
        // A node change before the arrival does not count for it.
        {{rux::usb::kDevNodesChanged, 0, S::None}, {rux::usb::kDeviceArrival, 0, S::None}},
        // A removal: node change, then the handle's removal.
        {{rux::usb::kDevNodesChanged, 0, S::None}, {rux::usb::kDeviceRemoveComplete, rux::usb::kDeviceTypeHandle, S::Removal}},
        // The handle's removal first waits for a node change, which then clears it.
        {{rux::usb::kDeviceRemoveComplete, rux::usb::kDeviceTypeHandle, S::None}, {rux::usb::kDevNodesChanged, 0, S::None}},
        // A removal notice about something other than a handle is ignored.
        {{rux::usb::kDevNodesChanged, 0, S::None}, {rux::usb::kDeviceRemoveComplete, kOtherType, S::None}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        DeviceChangeFilter filter;
        for (size_t s = 0; s < cases[c].size(); ++s)
            EXPECT_EQ(filter.OnDeviceChange(cases[c][s].code, cases[c][s].type), cases[c][s].expected)
                << "case " << c << " step " << s;
    }
}

TEST_F(ListTest, claimsAreKeptReleasedAndTakenAgain) {
    StartBench({"RUX400"});
    ASSERT_EQ(m_list->Open(kRuxUsbNoWindow), 0);
    const std::string mutex = rux::usb::UsbBoardMutexName("1-1");

    IFHwUsb* board = m_list->OpenBoard(0);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(Info(0).nAccess, 1);
    EXPECT_EQ(m_list->OpenBoard(0), board);  // the holder may claim again
    EXPECT_FALSE(FreeElsewhere(mutex));

    m_list->CloseBoard(0);
    EXPECT_EQ(Info(0).nAccess, 0);
    EXPECT_TRUE(FreeElsewhere(mutex));
    // The released entry gets a board object again.
    IFHwUsb* again = m_list->OpenBoard(0);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->IsOpen());
    m_list->CloseBoard(0);
}

TEST_F(ListTest, aClaimThatFailsGivesTheMutexBack) {
    StartBench({"RUX400"});
    ASSERT_EQ(m_list->Open(kRuxUsbNoWindow), 0);
    const std::string mutex = rux::usb::UsbBoardMutexName("1-1");
    m_backend->Carrier(0).SetPlugged(false);
    EXPECT_EQ(Info(0).nStatus, 2);  // the presence check finds it gone
    EXPECT_EQ(m_list->OpenBoard(0), nullptr);
    EXPECT_EQ(Info(0).nAccess, 2);
    EXPECT_TRUE(FreeElsewhere(mutex));
}

TEST_F(ListTest, aClaimHeldByAnotherProcessIsRefused) {
    StartBench({"RUX400"});
    ASSERT_EQ(m_list->Open(kRuxUsbNoWindow), 0);
    const std::string mutex = rux::usb::UsbBoardMutexName("1-1");
    // The other process claims the carrier through the driver library and keeps
    // the claim until its input closes.
    const std::string command = "RUX_BENCH='" + m_bench.string() + "' '" + USB_CLAIM_HOLDER + "'";
    std::FILE* holder = popen(command.c_str(), "w");
    ASSERT_NE(holder, nullptr);
    const bool claimedElsewhere = WaitFor([&] { return !FreeElsewhere(mutex); });
    EXPECT_TRUE(claimedElsewhere);
    EXPECT_EQ(m_list->OpenBoard(0), nullptr);
    EXPECT_EQ(Info(0).nAccess, 2);
    pclose(holder);
    EXPECT_NE(m_list->OpenBoard(0), nullptr);
    EXPECT_EQ(Info(0).nAccess, 1);
    m_list->CloseBoard(0);
}

TEST_F(ListTest, arrivalsAddNewCarriersOnlyAndRemovalsAreReported) {
    StartBench({"RUX400", "RUX200-off"});
    ASSERT_EQ(m_list->Open(kRuxUsbOwnWindow), 0);
    ASSERT_EQ(m_list->BoardCount(), 1);
    std::atomic<int> reports{0};
    m_list->SetHWStatusCallback([](IFHwUsb*, void* c) { ++*static_cast<std::atomic<int>*>(c); }, &reports);

    // Unplugged and back: the same entry, at its new address.
    const int oldAddress = Info(0).nAddress;
    ASSERT_NE(m_list->OpenBoard(0), nullptr);
    m_backend->Carrier(0).SetPlugged(false);
    m_backend->WaitForNotices();
    ASSERT_TRUE(WaitFor([&] { return reports.load() >= 1; }));
    m_backend->Carrier(0).SetPlugged(true);
    m_backend->WaitForNotices();
    ASSERT_TRUE(WaitFor([&] { return reports.load() >= 2; }));
    EXPECT_EQ(m_list->BoardCount(), 1);
    UsbBoardInfo info{};
    EXPECT_EQ(m_list->BoardInfo(1, &info), 3);
    const UsbBoardInfo back = Info(0);
    EXPECT_NE(back.nAddress, oldAddress);
    EXPECT_EQ(back.nPresent, 1);
    EXPECT_EQ(m_list->BoardIndex(back.nAddress), 0);

    // A carrier never seen before gets an entry of its own.
    m_backend->Carrier(1).SetPlugged(true);
    m_backend->WaitForNotices();
    ASSERT_TRUE(WaitFor([&] { return m_list->BoardCount() == 2; }));
    ASSERT_TRUE(WaitFor([&] {
        UsbBoardInfo second{};
        return m_list->BoardInfo(1, &second) == 0;
    }));
    EXPECT_STREQ(Info(1).szName, "RUX200");
    m_list->SetHWStatusCallback(nullptr, nullptr);
}

// A released entry still knows its carrier: another carrier's arrival lists only
// the newcomer.
TEST_F(ListTest, aReleasedCarrierKeepsItsOneEntryWhenAnotherArrives) {
    StartBench({"RUX400", "RUX200-off"});
    ASSERT_EQ(m_list->Open(kRuxUsbOwnWindow), 0);
    ASSERT_NE(m_list->OpenBoard(0), nullptr);
    m_list->CloseBoard(0);
    m_backend->Carrier(1).SetPlugged(true);
    m_backend->WaitForNotices();
    ASSERT_TRUE(WaitFor([&] {
        UsbBoardInfo second{};
        return m_list->BoardInfo(1, &second) == 0;
    }));
    EXPECT_STREQ(Info(0).szName, "RUX400");
    EXPECT_STREQ(Info(1).szName, "RUX200");
    EXPECT_EQ(m_list->BoardCount(), 2);
}

// The carrier leaves and comes back at once, as the emulated bus reports it: the
// pass that finds it back first tells the firmware load, which does not wait out
// its limit.
TEST_F(ListTest, aFirmwareLoadReturnsWhenItsCarrierIsBack) {
    StartBench({"RUX400"}, "firmware = none\n");
    ASSERT_EQ(m_list->Open(kRuxUsbOwnWindow), 0);
    IFHwUsb* board = m_list->OpenBoard(0);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->LoadCarrierFirmware(), 0);
    EXPECT_TRUE(static_cast<CHwUsb*>(board)->CameBack());
    EXPECT_EQ(m_backend->Carrier(0).Running(), rux::sim::Fx2Carrier::Firmware::Carrier);
    EXPECT_EQ(Info(0).nPresent, 1);
    m_list->CloseBoard(0);
}

TEST_F(ListTest, thePresenceCheckWaitsForATransferOnTheBoard) {
    StartBench({"RUX400"});
    ASSERT_EQ(m_list->Open(kRuxUsbNoWindow), 0);
    IFHwUsb* board = m_list->OpenBoard(0);
    ASSERT_NE(board, nullptr);
    // A read with no answer queued waits on the carrier until it is aborted.
    std::thread reader([&] {
        uint8_t answer[4];
        board->Read(answer, 4);
    });
    ASSERT_TRUE(WaitFor([&] { return m_backend->Carrier(0).BulkInWaiters() > 0; }));
    // A check started while the read waits can only end after the abort that
    // ends the read: it waits for the transfer instead of reopening beneath it.
    std::atomic<bool> aborted{false};
    std::atomic<bool> checkFinished{false};
    std::atomic<bool> finishedAfterAbort{false};
    std::thread checker([&] {
        UsbBoardInfo info{};
        m_list->BoardInfo(0, &info);
        finishedAfterAbort = aborted.load();
        checkFinished = true;
    });
    // Time for a check that does not wait to show itself (then it ends before the abort).
    WaitFor([&] { return checkFinished.load(); }, 100ms);
    aborted = true;
    board->Abort();
    reader.join();
    checker.join();
    EXPECT_TRUE(finishedAfterAbort.load());
    EXPECT_EQ(Info(0).nStatus, 1);
    m_list->CloseBoard(0);
}

}  // namespace
}  // namespace usbtest
