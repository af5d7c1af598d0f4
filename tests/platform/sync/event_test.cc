/*
 * Checks that an event stays set until it is reset, and that waits on one or several events report
 * a signal, a timeout or a failure. Most waits use a zero timeout and so just poll the current
 * state; one has a second thread set the event during the wait.
 */
#include "platform/sync/event.h"

#include <gtest/gtest.h>

#include <thread>

namespace Platform {
namespace {

using namespace std::chrono_literals;

TEST(Event, ManualResetStaysSetUntilReset) {
    Event event;
    ASSERT_TRUE(event.Valid());
    EXPECT_FALSE(event.IsSet());
    event.Set();
    // Sets are not counted: the single Reset below clears both.
    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_EQ(WaitFor(event, 0ms), WaitStatus::Signalled);
    // A successful wait does not consume the signal.
    EXPECT_EQ(WaitFor(event, 0ms), WaitStatus::Signalled);
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(WaitFor(event, 10ms), WaitStatus::Timeout);
    EXPECT_TRUE(Event(true).IsSet());
}

TEST(Event, WaitForAnyReportsTheLowestSetIndex) {
    Event quit, first, second;
    second.Set();
    // Set in the reverse of list order, so index 1 shows that position decides, not which was set
    // first.
    first.Set();
    auto result = WaitForAny({&quit, &first, &second}, 0ms);
    EXPECT_EQ(result.status, WaitStatus::Signalled);
    EXPECT_EQ(result.index, 1u);
}

TEST(Event, WaitEndsWhenAnotherThreadSets) {
    Event quit, work;
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        work.Set();
    });
    auto result = WaitForAny({&quit, &work}, 10s);
    setter.join();
    EXPECT_EQ(result.status, WaitStatus::Signalled);
    EXPECT_EQ(result.index, 1u);
}

TEST(Event, InvalidOrMovedFromEventFailsTheWait) {
    Event original;
    Event moved(std::move(original));
    EXPECT_FALSE(original.Valid());  // NOLINT(bugprone-use-after-move): checks the moved-from state
    EXPECT_EQ(WaitFor(original, 0ms), WaitStatus::Failed);
    // One invalid event fails the whole wait, even beside a valid one.
    EXPECT_EQ(WaitForAny({&moved, &original}, 0ms).status, WaitStatus::Failed);
    EXPECT_EQ(WaitForAny({}, 0ms).status, WaitStatus::Failed);
}

}  // namespace
}  // namespace Platform
