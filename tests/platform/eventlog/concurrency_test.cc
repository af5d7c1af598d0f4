// Writers in several threads and processes append whole lines and lose none.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "tests/platform/eventlog/log_test_support.h"
#include "tests/support/temp_root.h"

namespace Platform::EventLog {
namespace {

using EventLogTest::Lines;
using EventLogTest::ReadFile;

constexpr int kPerWriter = 200;

// Writes kPerWriter entries with event IDs 0.. and the writer's name as the string.
bool WriteMany(const std::wstring& writer) {
    const auto source = Source::Register(L"Writer");
    if (!source)
        return false;
    bool ok = true;
    for (int i = 0; i < kPerWriter; ++i) {
        ok = source->Report(EntryType::Information, 0, static_cast<std::uint32_t>(i), {writer}) &&
             ok;
    }
    return ok;
}

// Runs the writers on threads of this process; true when every report succeeded.
bool WriteOnThreads(const std::vector<std::wstring>& writers) {
    std::vector<char> results(writers.size(), 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < writers.size(); ++i) {
            threads.emplace_back([&, i] { results[i] = WriteMany(writers[i]) ? 1 : 0; });
        }
    }
    for (char result : results) {
        if (result == 0)
            return false;
    }
    return true;
}

// Starts a child process running the writers; its exit status tells whether all succeeded.
pid_t ForkWriters(const std::vector<std::wstring>& writers) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(WriteOnThreads(writers) ? 0 : 1);
    return pid;
}

// Every line of both files, each of which must be a whole entry.
std::vector<Entry> ReadEveryLineStrictly() {
    std::vector<Entry> entries;
    for (const auto& path : {RotatedLogFilePath(), LogFilePath()}) {
        for (const auto& line : Lines(ReadFile(path))) {
            auto entry = ParseEntry(line);
            EXPECT_TRUE(entry) << "damaged line: " << line;
            if (entry)
                entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

class ConcurrencyTest : public ::testing::Test {
  protected:
    TestSupport::TempMachineRoot root_;
};

TEST_F(ConcurrencyTest, ThreadsAndProcessesLoseNoEntry) {
    // The children are forked before this process starts threads of its own.
    const pid_t first = ForkWriters({L"first-a", L"first-b"});
    const pid_t second = ForkWriters({L"second-a", L"second-b"});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(WriteOnThreads({L"parent-a", L"parent-b", L"parent-c"}));
    for (const pid_t child : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const auto entries = ReadEveryLineStrictly();
    EXPECT_EQ(entries.size(), 7u * kPerWriter);
    std::map<std::wstring, std::set<std::uint32_t>> seen;
    std::set<std::int64_t> processes;
    for (const auto& entry : entries) {
        ASSERT_EQ(entry.strings.size(), 1u);
        EXPECT_TRUE(seen[entry.strings[0]].insert(entry.eventId).second) << "duplicate";
        processes.insert(entry.processId);
    }
    EXPECT_EQ(seen.size(), 7u);
    for (const auto& [writer, ids] : seen)
        EXPECT_EQ(ids.size(), std::size_t{kPerWriter});
    EXPECT_EQ(processes, (std::set<std::int64_t>{first, second, ::getpid()}));
}

TEST_F(ConcurrencyTest, RotationUnderConcurrentWritersKeepsWholeLinesInOrder) {
    constexpr std::uint64_t kLimit = 8192;
    TestSupport::ScopedEnvironment limit("NORVAK_EVENTLOG_MAX_BYTES", std::to_string(kLimit));
    EXPECT_TRUE(WriteOnThreads({L"a", L"b", L"c", L"d"}));

    EXPECT_LE(std::filesystem::file_size(LogFilePath()), kLimit);
    EXPECT_LE(std::filesystem::file_size(RotatedLogFilePath()), kLimit);
    std::map<std::wstring, std::uint32_t> lastSeen;
    for (const auto& entry : ReadEveryLineStrictly()) {
        const auto [last, first] = lastSeen.try_emplace(entry.strings.at(0), entry.eventId);
        if (!first) {
            EXPECT_GT(entry.eventId, last->second) << "out of order";
            last->second = entry.eventId;
        }
    }
}

}  // namespace
}  // namespace Platform::EventLog
