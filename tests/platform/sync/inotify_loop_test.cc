/*
 * Runs the inotify loop on a second thread over a temporary directory and records each batch of
 * events it hands to the callback. The test thread creates files, waits on a condition variable
 * until enough batches have arrived, then sets the stop event and joins. The mutex guards the
 * batches while the loop runs; after the join they are read without it.
 */
#include "platform/sync/inotify_loop.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/types/unique_fd.h"
#include "tests/support/temp_root.h"

namespace Platform {
namespace {

using namespace std::chrono_literals;

class InotifyLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(inotify_.Valid());
        // Watching for close-after-write alone gives one event for each file, without those for
        // its creation and writing.
        watch_ = ::inotify_add_watch(inotify_.Get(), root_.Path().c_str(), IN_CLOSE_WRITE);
        ASSERT_GE(watch_, 0);
    }

    // The temporary stream closes at the end of the statement, which raises the event.
    void Touch(const char* name) const { std::ofstream(root_.Path() / name) << "x"; }

    // Runs the loop on its own thread, keeping every batch it hands over.
    void StartLoop() {
        loop_ = std::thread([this] {
            RunInotifyLoop(inotify_.Get(), stop_, [this](const std::vector<InotifyEvent>& events) {
                const std::lock_guard lock(mutex_);
                batches_.push_back(events);
                delivered_.notify_all();
            });
        });
    }
    bool AwaitBatches(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a batch delivered earlier is not missed.
        return delivered_.wait_for(lock, 10s, [&] { return batches_.size() >= count; });
    }
    void StopLoop() {
        stop_.Set();
        loop_.join();
    }

    TestSupport::TempMachineRoot root_;
    UniqueFd inotify_{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    int watch_ = -1;
    Event stop_;
    std::thread loop_;
    std::mutex mutex_;
    std::condition_variable delivered_;
    std::vector<std::vector<InotifyEvent>> batches_;
};

TEST_F(InotifyLoopTest, QueuedEventsArriveTogetherInOrder) {
    // Queued before the loop starts, so that its first read finds all three.
    Touch("a");
    Touch("b");
    Touch("c");
    StartLoop();
    ASSERT_TRUE(AwaitBatches(1));
    Touch("d");
    ASSERT_TRUE(AwaitBatches(2));
    StopLoop();

    ASSERT_EQ(batches_.size(), 2u);
    ASSERT_EQ(batches_[0].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(batches_[0][i].name, std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(batches_[0][i].watch, watch_);
        EXPECT_TRUE(batches_[0][i].mask & IN_CLOSE_WRITE);
    }
    ASSERT_EQ(batches_[1].size(), 1u);
    EXPECT_EQ(batches_[1][0].name, "d");
}

TEST_F(InotifyLoopTest, StopEndsAnIdleLoop) {
    StartLoop();
    // Gives the loop time to settle into its wait, so that stopping has to wake it.
    std::this_thread::sleep_for(20ms);
    StopLoop();
    EXPECT_TRUE(batches_.empty());
}

}  // namespace
}  // namespace Platform
