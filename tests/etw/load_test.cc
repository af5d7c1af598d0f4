// Four sibling processes write 25,000 events each, spread over the three collections while they
// run: every event becomes exactly one row.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "etw/etw_consumerdatadispatcher_appdomainstatistics.h"
#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "etw/etw_consumerdatadispatcher_userinteractiondata.h"
#include "tests/etw/collection_fixture.h"
#include "tests/support/child_process.h"

namespace CollectionTest {
namespace {

using NorvakNetworkTrackingService::AppDomainStatisticsSession;
using NorvakNetworkTrackingService::IntelligenceEventsSession;
using NorvakNetworkTrackingService::UserInteractionSession;

constexpr int kEmitters = 4;
// Sanitizer builds run the same path at a fifth of the volume: they are five to twenty times
// slower, and CI runs them on two cores.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kEventsPerEmitter = 5'000;
#else
constexpr int kEventsPerEmitter = 25'000;
#endif
constexpr int kEvents = kEmitters * kEventsPerEmitter;

// Every row is its own transaction; on a disk that syncs each one the test would measure the
// disk. Memory-backed storage, where the machine has it, keeps the test about the collections.
std::optional<std::string> MemoryBackedDirectory() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error))
        return "/dev/shm";
    const char* current = std::getenv("TMPDIR");
    return current ? std::optional<std::string>(current) : std::nullopt;
}

// A base constructed before the collection fixture, so that its machine root is made there.
struct OnMemoryBackedStorage {
    TestSupport::ScopedEnvironment temporaryDirectory{"TMPDIR", MemoryBackedDirectory()};
};

class LoadTest : public OnMemoryBackedStorage, public CollectionFixture {
  protected:
    // No row of the UX table may be pruned away.
    void SetUp() override { OpenDatabase(kEvents); }
};

TEST_F(LoadTest, EveryEventOfFourEmittersBecomesExactlyOneRow) {
    IntelligenceEventsSession intelligence(kShortIntervalMs);
    AppDomainStatisticsSession appDomain(kShortIntervalMs);
    UserInteractionSession userInteraction(kShortIntervalMs);
    intelligence.SetDatabase(database_);
    appDomain.SetDatabase(database_);
    userInteraction.SetDatabase(database_);
    intelligence.Start();
    appDomain.Start();
    userInteraction.Start();

    std::vector<std::unique_ptr<TestSupport::ChildProcess>> emitters;
    for (int i = 0; i < kEmitters; ++i) {
        emitters.push_back(std::make_unique<TestSupport::ChildProcess>(
            TestSupport::BinaryPath("etw_test_emitter"),
            std::vector<std::string>{std::to_string(i * kEventsPerEmitter),
                                     std::to_string(kEventsPerEmitter)}));
    }
    for (auto& emitter : emitters) {
        const auto result = emitter->Wait(std::chrono::minutes(10));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->exitCode, 0) << result->err;
    }
    userInteraction.Stop();
    appDomain.Stop();
    intelligence.Stop();

    // Numbers 0, 3, 6, ... went to the intelligence collection, 1, 4, ... to app/domain
    // statistics, 2, 5, ... to user interactions; each number must appear once.
    const struct {
        std::string table;
        std::string number;
        int remainder;
    } collections[] = {
        {"IntelligenceEvents_UX", "AttrValue1", 0},
        {"AppDomainStatistics", "BandwidthUp", 1},
        {"UserInteractions", "Location", 2},
    };
    for (const auto& collection : collections) {
        SCOPED_TRACE(collection.table);
        const int expected = (kEvents - collection.remainder + 2) / 3;
        EXPECT_EQ(
            Query("select count(*), count(distinct " + collection.number + "), min(" +
                  collection.number + " % 3), max(" + collection.number + " % 3) from " +
                  collection.table),
            (Rows{{std::to_string(expected), std::to_string(expected),
                   std::to_string(collection.remainder), std::to_string(collection.remainder)}}));
    }
}

}  // namespace
}  // namespace CollectionTest
