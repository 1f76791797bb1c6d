/*
 * Checks the event primitives: an auto-reset event lets one successful wait through and is cleared
 * by it, and a manual-reset one stays set until ResetEvent. WaitAny reports the lowest index among
 * the set events and clears the one it reports, and the critical section can be taken again by the
 * thread that holds it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Event.h"

namespace {

TEST(Event, AutoResetReleasesOneWait) {
    rux::Event e;
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, ManualResetStaysSignalled) {
    rux::Event e(rux::Event::Reset::Manual);
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.ResetEvent();
    EXPECT_FALSE(e.Wait(0));
}

TEST(WaitAny, ReturnsFirstSignalledInOrderGiven) {
    rux::Event a, b, c;
    c.Set();
    b.Set();
    // b (index 1) wins over c even though c was set first; that wait clears b, so the next call
    // reports c, and with none left the third call times out with -1.
    EXPECT_EQ(rux::WaitAny({&a, &b, &c}, 0), 1);
    EXPECT_EQ(rux::WaitAny({&a, &b, &c}, 0), 2);
    EXPECT_EQ(rux::WaitAny({&a, &b, &c}, 10), -1);
}

TEST(WaitAny, WakesWhenAnotherThreadSets) {
    rux::Event a, b;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b.Set();
    });
    EXPECT_EQ(rux::WaitAny({&a, &b}, 5000), 1);
    setter.join();
    EXPECT_FALSE(b.IsSet());  // consumed by the wait
}

TEST(CriticalSection, IsReentrant) {
    rux::CriticalSection cs;
    rux::Lock outer(cs);
    EXPECT_TRUE(cs.try_lock());  // the same thread takes it again
    cs.unlock();
}

}  // namespace
