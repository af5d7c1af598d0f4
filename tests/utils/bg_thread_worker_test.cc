/*
 * Checks how a background worker thread spaces its work calls, and how starts, stops and a false
 * result change its run. A recording subclass overrides the work method, which runs on the
 * worker's thread and logs each finished call under a mutex; the test thread waits for entries
 * through a condition variable and reads a copy of the log. Upper time bounds are generous, yet
 * far shorter than the waits that a stop has to cut short.
 */
#include "utils/bg_thread_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous bound for anything that should happen soon; CI machines are slow and loaded.
constexpr milliseconds kLongWait{30000};
// Intervals the thread must never get through during a test.
constexpr std::int32_t kNeverMs = 600000;
// Timer rounding allowance for lower bounds on waits.
constexpr milliseconds kSlack{10};

struct WorkCall {
    Clock::time_point entered;
    Clock::time_point returned;
    std::thread::id thread;
};

// Records every work call; the answer to each call (by its index) comes from a fixed function.
class RecordingWorker : public Utils::BGThreadWorker {
  public:
    using Answer = std::function<bool(std::size_t callIndex)>;

    RecordingWorker(std::int32_t intervalMs, bool workFirst, Answer answer = nullptr)
        : BGThreadWorker(intervalMs, workFirst), answer_(std::move(answer)) {}
    // Stop must run here, while the override and the members still exist. Left to the base
    // destructor, a live thread could use members already destroyed.
    ~RecordingWorker() override { Stop(); }

    // Counts finished calls, since a call is logged after its answer returns. Some tests pass a
    // short timeout and expect false, to show that no further call comes.
    bool AwaitCalls(std::size_t count, milliseconds timeout = kLongWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

    std::vector<WorkCall> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    bool Overlapped() const { return overlapped_.load(); }

  protected:
    bool BackgroundThreadDoWork() override {
        const auto entered = Clock::now();
        // exchange returns the earlier value, so true means another call is still inside.
        if (inside_.exchange(true))
            overlapped_ = true;
        std::size_t index = 0;
        {
            // The lock is dropped before answer_ runs, because an answer may block and the test
            // thread must still be able to use AwaitCalls and Calls.
            std::lock_guard lock(mutex_);
            index = calls_.size();
        }
        const bool result = answer_ ? answer_(index) : true;
        inside_ = false;
        std::lock_guard lock(mutex_);
        // The return time is taken before the worker gets control back, so a gap measured from it
        // can't come out shorter than the real wait.
        calls_.push_back({entered, Clock::now(), std::this_thread::get_id()});
        changed_.notify_all();
        return result;
    }

  private:
    const Answer answer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WorkCall> calls_;
    std::atomic<bool> inside_{false};
    std::atomic<bool> overlapped_{false};
};

// Serves conditions that notify nobody, such as IsRunning turning false, by polling them.
bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kLongWait;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// The cast drops fractions, so 299.9 ms becomes 299; kSlack absorbs this in the lower bounds.
milliseconds Since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration_cast<milliseconds>(end - start);
}

TEST(BGThreadWorkerTest, IntervalBelowOneBecomesFifteenSeconds) {
    const struct {
        std::int32_t given;
        std::int32_t used;
    } cases[] = {{0, 15000},
                 {-1, 15000},
                 {std::numeric_limits<std::int32_t>::min(), 15000},
                 {1, 1},
                 {60000, 60000}};
    for (const auto& c : cases) {
        RecordingWorker worker(c.given, false);
        EXPECT_EQ(worker.WorkIntervalMs(), c.used) << "given " << c.given;
    }
}

TEST(BGThreadWorkerTest, WorkFirstRunsDelayThenWorkThenInterval) {
    RecordingWorker worker(600, true);
    const auto start = Clock::now();
    // Delay and interval differ, 300 and 600 ms, so the two checks below can tell which wait came
    // first.
    worker.StartWithDelay(300, true);
    ASSERT_TRUE(worker.AwaitCalls(2));
    worker.Stop();

    const auto calls = worker.Calls();
    EXPECT_GE(Since(start, calls[0].entered), milliseconds(300) - kSlack);
    EXPECT_GE(Since(calls[0].returned, calls[1].entered), milliseconds(600) - kSlack);
}

TEST(BGThreadWorkerTest, WaitFirstRunsIntervalBeforeEachWork) {
    RecordingWorker worker(400, false);
    const auto start = Clock::now();
    worker.Start(true);
    ASSERT_TRUE(worker.AwaitCalls(2));
    worker.Stop();

    const auto calls = worker.Calls();
    EXPECT_GE(Since(start, calls[0].entered), milliseconds(400) - kSlack);
    EXPECT_GE(Since(calls[0].returned, calls[1].entered), milliseconds(400) - kSlack);
}

TEST(BGThreadWorkerTest, StopEndsTheIntervalWaitAtOnce) {
    RecordingWorker worker(kNeverMs, true);
    worker.Start(true);
    ASSERT_TRUE(worker.AwaitCalls(1));

    const auto stopStart = Clock::now();
    worker.Stop();
    // The interval is 600 s and the bound 30 s, so passing means that Stop cut the wait short.
    EXPECT_LT(Since(stopStart, Clock::now()), kLongWait);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.Calls().size(), 1u);
}

TEST(BGThreadWorkerTest, StopDuringInitialDelayCallsNoWork) {
    RecordingWorker worker(1, true);
    worker.StartWithDelay(kNeverMs, true);
    EXPECT_TRUE(worker.IsRunning());

    const auto stopStart = Clock::now();
    worker.Stop();
    EXPECT_LT(Since(stopStart, Clock::now()), kLongWait);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.Calls().empty());
}

TEST(BGThreadWorkerTest, DelayOfZeroKeepsTheEarlierDelay) {
    RecordingWorker worker(1, true);
    worker.StartWithDelay(kNeverMs, true);
    worker.Stop();
    // Zero does not replace the 600 s set before, which also outlives the Stop.
    worker.StartWithDelay(0, true);
    // With the delay gone the first call would come within a millisecond.
    EXPECT_FALSE(worker.AwaitCalls(1, milliseconds(300)));
}

TEST(BGThreadWorkerTest, WorkReturningFalseEndsTheThreadUntilStop) {
    RecordingWorker worker(1, false, [](std::size_t) { return false; });
    worker.Start(true);
    ASSERT_TRUE(worker.AwaitCalls(1));
    // The call is logged before the worker sees the false result, so the thread may still be
    // running for a moment.
    ASSERT_TRUE(Eventually([&] { return !worker.IsRunning(); }));

    // The ended thread is still known, so this start does nothing.
    worker.Start(true);
    EXPECT_FALSE(worker.AwaitCalls(2, milliseconds(300)));
    EXPECT_FALSE(worker.IsRunning());

    // Stop makes the worker forget the ended thread, so the next Start can create a new one. The
    // total of 2 is one call from each thread.
    worker.Stop();
    worker.Start(true);
    EXPECT_TRUE(worker.AwaitCalls(2));
}

TEST(BGThreadWorkerTest, StartWaitReturnsForAThreadThatHasAlreadyEnded) {
    // The work ends the thread at once, so the wait often finds it gone already.
    RecordingWorker worker(1, true, [](std::size_t) { return false; });
    // Many rounds give the thread's end a chance to fall before and after the start of the wait. A
    // missed end would leave Start hanging.
    for (int round = 0; round < 200; ++round) {
        worker.Start(true);
        worker.Stop();
    }
    EXPECT_FALSE(worker.IsRunning());
}

TEST(BGThreadWorkerTest, StartingTwiceMakesOneThread) {
    RecordingWorker worker(20, true);
    worker.Start(true);
    worker.Start(true);
    worker.Start(false);
    ASSERT_TRUE(worker.AwaitCalls(5));
    worker.Stop();

    const auto calls = worker.Calls();
    // A second thread would show up here with a different id, or below as overlapping calls.
    for (const auto& call : calls)
        EXPECT_EQ(call.thread, calls.front().thread);
    EXPECT_FALSE(worker.Overlapped());
}

TEST(BGThreadWorkerTest, StopOnNeverStartedWorkerLeavesItStartable) {
    RecordingWorker worker(20, true);
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());

    worker.Start(true);
    EXPECT_TRUE(worker.AwaitCalls(1));
}

TEST(BGThreadWorkerTest, StopRightAfterStartWithoutWaitEndsTheThread) {
    // The wait comes first and lasts 600 s, so no work is due whether or not the thread has got
    // going when Stop arrives.
    RecordingWorker worker(kNeverMs, false);
    worker.Start(false);
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.Calls().empty());
}

TEST(BGThreadWorkerTest, StopWaitsForRunningWorkAndCallsNoMore) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool entered = false;
    bool released = false;
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> stopReturnedBeforeWorkEnded{false};

    // The work holds at the gate until released. It reads stopReturned as its last step, so a true
    // value there means Stop came back while work was still running.
    RecordingWorker worker(1, true, [&](std::size_t) {
        std::unique_lock lock(gateMutex);
        entered = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return released; });
        stopReturnedBeforeWorkEnded = stopReturned.load();
        return true;
    });
    worker.Start(true);
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, kLongWait, [&] { return entered; }));
    }

    // Stop blocks until the work returns, so it needs its own thread; called here, it would leave
    // nobody to open the gate.
    std::thread stopper([&] {
        worker.Stop();
        stopReturned = true;
    });
    // Give the stopper time to reach its join before the work may return.
    std::this_thread::sleep_for(milliseconds(100));
    {
        std::lock_guard lock(gateMutex);
        released = true;
    }
    gateChanged.notify_all();
    stopper.join();

    EXPECT_FALSE(stopReturnedBeforeWorkEnded.load());
    EXPECT_FALSE(worker.IsRunning());
    // The work answered true and the interval is 1 ms, so without the stop a second call would
    // soon follow.
    EXPECT_EQ(worker.Calls().size(), 1u);
}

}  // namespace
