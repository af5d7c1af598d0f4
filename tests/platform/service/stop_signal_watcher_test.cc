// The stop signals of a process run by hand: read on the watcher's own thread, one callback each.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/service/service_manager.h"
#include "platform/sync/event.h"
#include "tests/platform/service/signal_mask.h"
#include "tests/support/signal_names.h"

namespace {

using namespace std::chrono_literals;
using Platform::Service::StopSignalWatcher;

constexpr auto kTimeout = 30s;

// Counts the callbacks and the threads they ran on.
class StopLog {
  public:
    void Record() {
        {
            std::lock_guard lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
        }
        // Set after the thread id is stored, so a woken test finds the entry.
        arrived_.Set();
    }

    bool WaitForNext() {
        // The event keeps no count, so each signal needs its own wait before the next is sent.
        if (Platform::WaitFor(arrived_, kTimeout) != Platform::WaitStatus::Signalled)
            return false;
        arrived_.Reset();
        return true;
    }

    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::thread::id> threads_;
    Platform::Event arrived_;
};

class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, SentToTheProcessCallsTheCallbackOnTheWatchersThread) {
    StopLog log;
    {
        // The inner block ends the watcher before the log and the mask are checked. The log is
        // declared outside it, as the callback writes to it until the watcher is gone.
        StopSignalWatcher watcher([&] { log.Record(); });
        EXPECT_TRUE(TestSupport::IsBlocked(GetParam()));
        ::kill(::getpid(), GetParam());
        ASSERT_TRUE(log.WaitForNext());
    }
    const auto threads = log.Threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_FALSE(TestSupport::IsBlocked(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         TestSupport::StopSignalName);

TEST(StopSignalWatcher, EverySignalCallsTheCallbackAgain) {
    StopLog log;
    StopSignalWatcher watcher([&] { log.Record(); });
    // The second SIGINT shows that one delivery does not use up the watcher. Waiting between
    // signals matters, since a standard signal sent again while still pending is merged into one.
    for (const int signal : {SIGINT, SIGTERM, SIGINT}) {
        ::kill(::getpid(), signal);
        ASSERT_TRUE(log.WaitForNext());
    }
    EXPECT_EQ(log.Threads().size(), 3u);
}

TEST(StopSignalWatcher, EndsWithoutASignalAndRestoresTheMask) {
    // Blocked before the watcher starts, so restoring the mask must keep SIGTERM blocked while
    // SIGINT becomes free again.
    const TestSupport::ScopedBlockedSignal alreadyBlocked(SIGTERM);
    std::atomic<int> calls = 0;
    {
        // No signal is sent, so the watcher's destructor has to end its thread without one. The
        // counter is atomic because the callback would run on that thread.
        StopSignalWatcher watcher([&] { ++calls; });
        EXPECT_TRUE(TestSupport::IsBlocked(SIGINT));
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(TestSupport::IsBlocked(SIGINT));
    EXPECT_TRUE(TestSupport::IsBlocked(SIGTERM));
}

}  // namespace
