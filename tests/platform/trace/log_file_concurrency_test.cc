/*
 * Sets writers and readers of one log file against each other: four processes with a writer each,
 * four threads sharing one writer while a reader passes, and one appender that reuses blocks under
 * a reader. Each event carries a writer number and an index, so a finished file can be checked for
 * losses and duplicates as well as torn events. The first two tests check the complete set once
 * the writers have ended; the third checks wholeness alone, since recycling takes events away.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "tests/platform/trace/log_file_fixture.h"

namespace {

using Platform::Error;

class LogFileConcurrencyTest : public TraceTest::LogFileTest {
  protected:
    // Checks that the pass holds every (writer, index) below `perWriter` exactly once, whole.
    static void ExpectEachExactlyOnce(const std::vector<TraceTest::Delivered>& events,
                                      std::uint32_t writers, std::uint32_t perWriter) {
        std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
        std::size_t torn = 0;
        for (const auto& e : events) {
            torn += e.whole ? 0 : 1;
            EXPECT_TRUE(seen.insert({e.writer, e.index}).second)
                << "twice: " << e.writer << "/" << e.index;
        }
        EXPECT_EQ(torn, 0u);
        EXPECT_EQ(events.size(), std::size_t{writers} * perWriter);
        // The total above shows that something is missing; this sample helps to name it. With
        // 50,000 events per writer the step is 5,000, giving indexes 0 to 45,000. `perWriter` must
        // be at least 10, or the step is 0 and the loop does not end.
        for (std::uint32_t w = 0; w < writers; ++w)
            for (std::uint32_t i = 0; i < perWriter; i += perWriter / 10)
                EXPECT_TRUE(seen.count({w, i})) << "missing: " << w << "/" << i;
    }
};

TEST_F(LogFileConcurrencyTest, FourWriterProcessesLoseAndTearNothing) {
    constexpr std::uint32_t kWriters = 4;
    constexpr std::uint32_t kPerWriter = 50'000;
    Create(64 * 1024, 64ull * 1024 * 1024, false);
    std::vector<pid_t> children;
    for (std::uint32_t w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto writer =
                Platform::Trace::LogFileWriter::Open(FilePath().wstring(), TraceTest::kInstance);
            // The parent learns of failures through the exit status, which keeps eight bits: 256
            // failures would read as 0, so any count becomes 1. `_exit` keeps the child from
            // running the rest of the test.
            int failures = writer ? 0 : 1;
            for (std::uint32_t i = 0; writer && i < kPerWriter; ++i)
                failures += TraceTest::AppendNumbered(*writer, w, i) == Error::Success ? 0 : 1;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto events = TraceTest::ReadNumbered(*OpenReader());
    ExpectEachExactlyOnce(events, kWriters, kPerWriter);
    for (std::size_t i = 1; i < events.size(); ++i)
        ASSERT_LE(events[i - 1].timestamp, events[i].timestamp);
}

TEST_F(LogFileConcurrencyTest, ThreadsShareOneWriterWhileAReaderPasses) {
    constexpr std::uint32_t kThreads = 4;
    constexpr std::uint32_t kPerThread = 5'000;
    auto writer = Create(16 * 1024, 16ull * 1024 * 1024, false);
    auto reader = OpenReader();
    std::atomic<bool> done{false};
    std::thread passes([&] {
        // Passes during the writing see only whole events, in the order of their stamps.
        while (!done.load()) {
            std::uint64_t last = 0;
            for (const auto& e : TraceTest::ReadNumbered(*reader)) {
                EXPECT_TRUE(e.whole);
                EXPECT_LE(last, e.timestamp);
                last = e.timestamp;
            }
        }
    });
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < kPerThread; ++i)
                EXPECT_EQ(TraceTest::AppendNumbered(*writer, t, i), Error::Success);
        });
    for (auto& thread : threads)
        thread.join();
    done.store(true);
    // Joined before the last pass, so that two threads do not use the reader at once.
    passes.join();
    ExpectEachExactlyOnce(TraceTest::ReadNumbered(*reader), kThreads, kPerThread);
}

TEST_F(LogFileConcurrencyTest, ReadingWhileBlocksAreRecycledDeliversOnlyWholeEvents) {
    // Room for 20,480 bytes in 4096-byte blocks, so the appender soon has to reuse them.
    auto writer = Create(4096, 4096 + 4 * 4096, true);
    auto reader = OpenReader();
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> appended{0};
    std::thread appender([&] {
        for (std::uint32_t i = 0; !done.load(); ++i) {
            ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
            appended.store(i + 1);
        }
    });
    // The passes must overlap the writing, so they begin once the first event is in.
    while (appended.load() == 0)
        std::this_thread::yield();
    std::size_t delivered = 0;
    for (int pass = 0; pass < 300; ++pass)
        for (const auto& e : TraceTest::ReadNumbered(*reader)) {
            EXPECT_TRUE(e.whole);
            ++delivered;
        }
    // The appender loops until this is set, so it must come before the join.
    done.store(true);
    appender.join();
    // Passes that delivered nothing would otherwise succeed without having checked an event.
    EXPECT_GT(delivered, 0u);
}

}  // namespace
