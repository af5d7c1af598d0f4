// The service and its sibling programs on a full disk and under a log file cut short: no process
// dies, and once there is room (or a new file) the events written from then on are stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/small_file_system.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::EmitterReport;
using TestSupport::NumberedCollection;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;

const auto& kCollections = TestSupport::kNumberedCollections;

// Floods each collection until its emitter meets a write the full disk refuses: the emitter
// must end by itself (it stops at the first refused event), never by a signal.
void FloodEach(long long count) {
    std::vector<std::unique_ptr<TestSupport::ChildProcess>> emitters;
    for (const auto* collection : kCollections) {
        emitters.push_back(std::make_unique<TestSupport::ChildProcess>(
            TestSupport::BinaryPath("numbered_event_emitter"),
            std::vector<std::string>{collection->emitterName, "1", std::to_string(count), "0"}));
    }
    for (auto& emitter : emitters) {
        const auto result = emitter->Wait(std::chrono::minutes(2));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->signal, 0) << "an emitter died of a signal";
    }
}

// Writes `count` events into each collection, numbered from `first`, and waits for the emitters.
std::vector<EmitterReport> EmitIntoEach(long long first, long long count, long long rate) {
    std::vector<std::unique_ptr<NumberedEmitter>> emitters;
    for (const auto* collection : kCollections)
        emitters.push_back(std::make_unique<NumberedEmitter>(*collection, first, count, rate));
    std::vector<EmitterReport> reports;
    for (auto& emitter : emitters)
        reports.push_back(emitter->Wait());
    return reports;
}

TEST(FullDisk, AFullActivityLogDirectoryKillsNothingAndHealsOnceThereIsRoom) {
    ProcessModeService service;
    // Room for the database and a few blocks of each 10 MB log file.
    std::filesystem::create_directories(service.ActivityLog());
    TestSupport::SmallFileSystem small(service.ActivityLog(), "4m");
    if (!small.Mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));

    // Far more than fits: writers lose events to the full disk, and count them, but none dies.
    FloodEach(200000);
    EXPECT_GT(service.SessionLost("IntelligenceEvents_Activity") +
                  service.SessionLost("AppDomainStatistics_Activity") +
                  service.SessionLost("UserInteraction_Activity"),
              0u);
    EXPECT_FALSE(service.Process().Wait(0ms).has_value()) << "the service ended";

    ASSERT_TRUE(small.Resize("64m"));
    const auto later = EmitIntoEach(100000, 300, 300);
    EXPECT_TRUE(TestSupport::WaitUntilEveryNumberIsStored(service.Database(), later))
        << "events written once there was room";
    EXPECT_FALSE(service.Process().Wait(0ms).has_value()) << "the service ended";
    service.Stop();
    EXPECT_EQ(service.Sql("pragma integrity_check"), "ok\n");
}

TEST(FullDisk, ALogFileCutShortUnderTheRunningServiceIsStartedAnew) {
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    ASSERT_TRUE(
        TestSupport::WaitUntilEveryNumberIsStored(service.Database(), EmitIntoEach(1, 100, 100)));

    for (const auto* name :
         {"IntelligenceEvents_ActivityLog.etl", "AppDomainStatistics_ActivityLog.etl",
          "UserInteraction_ActivityLog.etl"})
        ASSERT_EQ(::truncate((service.ActivityLog() / name).c_str(), 0), 0);
    // Writers refuse events while the files are cut short; the next pass starts them anew.
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return service.Entries(L"Trace log file ").size() >= 3; }, 40s, 200ms));
    const auto later = EmitIntoEach(100000, 300, 300);
    EXPECT_TRUE(TestSupport::WaitUntilEveryNumberIsStored(service.Database(), later))
        << "events written into the new files";
    EXPECT_FALSE(service.Process().Wait(0ms).has_value()) << "the service ended";
    service.Stop();
}

TEST(FullDisk, AFullRegistryAndEventLogRefuseChangesWithoutHarmAndTakeThemOnceThereIsRoom) {
    ProcessModeService service;
    const auto registry = service.Root() / "var/lib/norvak/registry";
    const auto eventLog = service.Root() / "var/log/norvak";
    const auto saved = service.Root() / "saved-registry";
    std::filesystem::copy(registry, saved);
    std::filesystem::create_directories(eventLog);
    TestSupport::SmallFileSystem registryDisk(registry, "256k");
    TestSupport::SmallFileSystem eventLogDisk(eventLog, "64k");
    if (!registryDisk.Mounted() || !eventLogDisk.Mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    for (const auto& hive : std::filesystem::directory_iterator(saved))
        std::filesystem::copy(hive.path(), registry / hive.path().filename());
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    registryDisk.Fill();
    eventLogDisk.Fill();

    // A switch change cannot be written: said so, and nothing else changes.
    const auto refused = TestSupport::RunProcess(
        TestSupport::BinaryPath("norvakctl"),
        {"reg", "set", TestSupport::kProductKey, "DataCollection", "REG_DWORD", "0"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_FALSE(refused.err.empty());
    EXPECT_EQ(service.Sessions(), TestSupport::kAllSessions);
    EXPECT_FALSE(service.Process().Wait(0ms).has_value()) << "the service ended";

    std::filesystem::remove(registry / "filler");
    std::filesystem::remove(eventLog / "filler");
    EXPECT_TRUE(
        service.SwitchCollections("0", std::set<std::string>{"IntelligenceEvents_Activity"}));
    service.Stop();
}

}  // namespace
