// The service killed (SIGKILL) again and again while three sibling programs write numbered
// events, one per collection: each restart takes over the sessions and log files the killed run
// left, so every event written while its session existed becomes exactly one row. With the log
// files deleted after each kill, their events are gone, but none is stored twice and the
// collections run on and store what comes later.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace/session_store.h"
#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/test_seed.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::Compare;
using TestSupport::EmitterReport;
using TestSupport::NumberedCollection;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;
using TestSupport::StoredNumbers;
using TestSupport::Tally;

const auto& kCollections = TestSupport::kNumberedCollections;

// Low enough that no log file wraps between two passes, high enough that kills land while a
// pass stores a backlog.
constexpr long long kEventsPerSecond = 150;
// The numbers of events written after the last restart, apart from the rest.
constexpr long long kLaterNumbers = 10'000'000;
constexpr long long kLaterEvents = 300;

// Where in a run the kill lands. The service passes over its log files 10 s after the start
// and every 10 s after that.
enum class KillMoment { StartUp, BeforeFirstPass, MidPass, BetweenPasses, DuringStop };
constexpr KillMoment kMoments[] = {KillMoment::StartUp, KillMoment::BeforeFirstPass,
                                   KillMoment::MidPass, KillMoment::DuringStop,
                                   KillMoment::BetweenPasses};

std::chrono::milliseconds Between(std::mt19937& random, int fromMs, int toMs) {
    return std::chrono::milliseconds(std::uniform_int_distribution(fromMs, toMs)(random));
}

// Starts the service and kills it at a random moment of the kind; true when the service had
// ended by itself (a stop that finished before the kill).
bool RunAndKill(ProcessModeService& service, KillMoment moment, std::mt19937& random) {
    switch (moment) {
        case KillMoment::StartUp:
            service.StartWithoutWaiting();
            std::this_thread::sleep_for(Between(random, 0, 400));
            break;
        case KillMoment::BeforeFirstPass:
            service.Start();
            std::this_thread::sleep_for(Between(random, 200, 3000));
            break;
        case KillMoment::MidPass:
            service.Start();
            std::this_thread::sleep_for(Between(random, 10000, 10500));
            break;
        case KillMoment::BetweenPasses:
            service.Start();
            std::this_thread::sleep_for(Between(random, 11500, 12500));
            break;
        case KillMoment::DuringStop:
            service.Start();
            std::this_thread::sleep_for(Between(random, 300, 2000));
            service.Process().Signal(SIGINT);
            std::this_thread::sleep_for(Between(random, 0, 300));
            break;
    }
    const auto ended = service.Kill();
    return ended && ended->signal == 0;
}

// A service killed early in its first start has not made the directory yet: nothing to remove.
void RemoveLogFiles(const std::filesystem::path& directory) {
    if (!std::filesystem::exists(directory))
        return;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() == ".etl")
            std::filesystem::remove(entry.path());
    }
}

// The stored numbers below the limit, or from it on.
std::map<long long, int> NumbersBelow(const std::map<long long, int>& numbers, long long limit) {
    return {numbers.begin(), numbers.lower_bound(limit)};
}
std::map<long long, int> NumbersFrom(const std::map<long long, int>& numbers, long long limit) {
    return {numbers.lower_bound(limit), numbers.end()};
}

struct CrashCase {
    std::string name;
    int runs;
    bool deleteLogFiles;
};

// Printed by name, so that a test's name and output do not change from build to build.
void PrintTo(const CrashCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class CrashSafety : public testing::TestWithParam<CrashCase> {
  protected:
    ProcessModeService service_;
};

TEST_P(CrashSafety, KilledRunsStoreEveryEventOnce) {
    const CrashCase& crash = GetParam();
    constexpr std::size_t kCount = std::size(kCollections);
    const unsigned seed = TestSupport::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::unique_ptr<NumberedEmitter>> emitters;
    for (const auto* collection : kCollections)
        emitters.push_back(std::make_unique<NumberedEmitter>(*collection, 1, 0, kEventsPerSecond));

    int stopsBeforeKill = 0;
    for (int run = 0; run < crash.runs; ++run) {
        if (RunAndKill(service_, kMoments[run % std::size(kMoments)], random))
            ++stopsBeforeKill;
        if (crash.deleteLogFiles)
            RemoveLogFiles(service_.ActivityLog());
    }
    std::vector<EmitterReport> earlier;
    for (auto& emitter : emitters)
        earlier.push_back(emitter->Finish());

    // The last start: the collections run again and take what is written from now on.
    service_.Start();
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions))
        << "the collections do not run again";
    std::vector<EmitterReport> later;
    for (const auto* collection : kCollections) {
        later.push_back(NumberedEmitter(*collection, kLaterNumbers, kLaterEvents, 0).Wait());
        EXPECT_TRUE(later.back().unsure.empty()) << "written while no session ran";
    }
    // The stop's last pass stores for a bounded time only: wait for the passes to store it all.
    std::vector<std::map<long long, int>> stored(kCount);
    TestSupport::WaitUntil(
        [&] {
            bool complete = true;
            for (std::size_t i = 0; i < kCount; ++i) {
                stored[i] = StoredNumbers(service_.Database(), *kCollections[i]);
                complete =
                    complete &&
                    Compare({later[i]}, NumbersFrom(stored[i], kLaterNumbers)).missing == 0 &&
                    (crash.deleteLogFiles ||
                     Compare({earlier[i]}, NumbersBelow(stored[i], kLaterNumbers)).missing == 0);
            }
            return complete;
        },
        60s, 1s);
    service_.Stop();

    const auto lost = ProcessModeService::EventsReportedOverwritten();
    std::printf("%s: %d runs, %d stops finished before their kill\n", crash.name.c_str(),
                crash.runs, stopsBeforeKill);
    std::printf("%-26s %5s %8s %8s %6s %8s %10s\n", "collection", "runs", "events", "stored",
                "lost", crash.deleteLogFiles ? "deleted" : "missing", "duplicated");
    Tally total;
    for (std::size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(kCollections[i]->table);
        stored[i] = StoredNumbers(service_.Database(), *kCollections[i]);
        Tally before = Compare({earlier[i]}, NumbersBelow(stored[i], kLaterNumbers));
        const Tally after = Compare({later[i]}, NumbersFrom(stored[i], kLaterNumbers));
        if (!crash.deleteLogFiles) {
            EXPECT_EQ(before.missing, 0) << "first missing number " << before.firstMissing;
        }
        EXPECT_EQ(before.duplicated, 0) << "first duplicated number " << before.firstDuplicated;
        EXPECT_EQ(after.missing, 0) << "first missing number " << after.firstMissing;
        EXPECT_EQ(after.duplicated, 0) << "first duplicated number " << after.firstDuplicated;
        before += after;
        std::printf("%-26s %5d %8lld %8lld %6s %8lld %10lld\n", kCollections[i]->table.c_str(),
                    crash.runs, before.written, before.stored, "-", before.missing,
                    before.duplicated);
        total += before;
    }
    std::printf("%-26s %5d %8lld %8lld %6llu %8lld %10lld\n", "all", crash.runs, total.written,
                total.stored, static_cast<unsigned long long>(lost), total.missing,
                total.duplicated);
    EXPECT_EQ(lost, 0u) << "a log file wrapped: the rate is too high for the test";
    EXPECT_EQ(service_.Sql("pragma integrity_check"), "ok\n");
}

// After a kill whose log files were deleted, the killed run's sessions stay listed until the
// restarted service has replaced them, yet what a program writes into them meanwhile is lost:
// their files are gone. A machine so loaded that the service reaches its sessions late is played
// by holding the sessions' lock while it starts, so it can replace them only after the release.
TEST(LeftOverSessions, ANewProgramWritingOnceTheSessionsRunAgainHasEveryEventStored) {
    namespace Sessions = Platform::Trace::detail;
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    service.Kill();
    RemoveLogFiles(service.ActivityLog());

    Sessions::SessionsLock held;
    ASSERT_EQ(Sessions::SessionsLock::Acquire(Sessions::SessionsDirectory(), held),
              Platform::Error::Success);
    service.Start();
    std::jthread release([held = std::move(held)]() mutable {
        std::this_thread::sleep_for(2s);
        const Sessions::SessionsLock released = std::move(held);
    });
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));

    std::vector<EmitterReport> reports;
    for (const auto* collection : kCollections) {
        reports.push_back(NumberedEmitter(*collection, kLaterNumbers, kLaterEvents, 0).Wait());
        EXPECT_TRUE(reports.back().unsure.empty()) << "written while no session ran";
    }
    EXPECT_TRUE(TestSupport::WaitUntilEveryNumberIsStored(service.Database(), reports));
    service.Stop();
}

INSTANTIATE_TEST_SUITE_P(Kills, CrashSafety,
                         testing::Values(CrashCase{"TwentyKills", 20, false},
                                         CrashCase{"TenKillsLogFilesDeleted", 10, true}),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                             return info.param.name;
                         });

}  // namespace
