// A collection's start, pass and stop cut by a power failure at every crash point the power-cut
// disk reaches (the session's descriptor written, linked, replaced and removed; a damaged log
// file set aside and made anew): after the restart the collection starts, every event stored before
// the cut is there once, the events the file still held are stored once, and new events are stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "platform/trace/session.h"
#include "tests/etw/collection_fixture.h"
#include "tests/support/crash_points.h"

namespace CollectionTest {
namespace {

using NorvakNetworkTrackingService::IntelligenceEventsSession;

constexpr wchar_t kSessionName[] = L"IntelligenceEvents_Activity";

// How often each event type is stored.
using Stored = std::map<int, int>;

std::shared_ptr<ActivityLogDB> OpenDatabase() {
    auto database = std::make_shared<ActivityLogDB>();
    EXPECT_TRUE(database->OpenDatabase(kProductVersion,
                                       ActivityLogDB::kDefaultMaxRowsIntelligenceUX,
                                       ActivityLogDB::kDefaultRowsToPruneIntelligenceUX));
    EXPECT_TRUE(database->CreateTables());
    return database;
}

Stored StoredTypes() {
    Stored stored;
    const auto file = *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"ActivityLog.db"));
    for (const auto& row : Query(file, "select Type from IntelligenceEvents_UX"))
        ++stored[std::stoi(row.at(0))];
    return stored;
}

// Whether a write may fail: after the crash every write to the disk fails, as in a dead process.
enum class Writes { MustSucceed, MayFail };

// Starts the collection with a database of its own, writes the events, and stops it: the last
// pass reads them.
void Collect(int first, int last, Writes writes = Writes::MustSucceed) {
    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(OpenDatabase());
    session.Start();
    for (int type = first; type <= last; ++type) {
        const auto written = Platform::Trace::WriteEvent(kIntelligenceProvider, "TestProvider", {},
                                                         EventFields().Int32("EventType", type));
        if (writes == Writes::MustSucceed) {
            EXPECT_EQ(written, Platform::Error::Success) << "event " << type;
        }
    }
    session.Stop();
}

// The session a killed service left running, its file continued, with events nobody read yet.
void LeaveSessionRunning(int first, int last) {
    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(OpenDatabase());
    session.Start();
    auto made = *Platform::Trace::FindSession(kSessionName);
    session.Stop();
    made.settings.continueLogFile = true;
    Platform::Trace::SessionHandle handle = 0;
    ASSERT_EQ(Platform::Trace::StartSession(kSessionName, made.settings, handle),
              Platform::Error::Success);
    ASSERT_EQ(Platform::Trace::EnableProvider(handle, {.providerId = kIntelligenceProvider}),
              Platform::Error::Success);
    for (int type = first; type <= last; ++type)
        WriteIntelligence(type);
}

// Checks after the restart, which stores events 9 to 11: every event acknowledged before the
// cut and every one expected is stored, and none twice.
void CheckStoredOnce(const Stored& acknowledged, std::initializer_list<int> expected) {
    Collect(9, 11);
    const Stored stored = StoredTypes();
    for (const auto& [type, times] : acknowledged)
        EXPECT_EQ(stored.count(type), 1u) << "event " << type << " acknowledged, then lost";
    for (const int type : expected)
        EXPECT_EQ(stored.count(type) ? stored.at(type) : 0, 1) << "event " << type;
    for (const auto& [type, times] : stored)
        EXPECT_EQ(times, 1) << "event " << type << " stored " << times << " times";
}

void MakeActivityLogDirectory() {
    std::filesystem::create_directories(
        *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"")));
}

class CollectionCrashConsistency : public ::testing::Test {
  protected:
    // The service starts, stores what the file holds and what is written now, and stops. What
    // the database holds then was acknowledged.
    void Run() {
        Collect(6, 8, Writes::MayFail);
        acknowledged_ = StoredTypes();
    }

    TestSupport::ScopedEnvironment timeZone_{"TZ", "UTC"};
    Stored acknowledged_;
};

TEST_F(CollectionCrashConsistency, TakingOverALeftSessionKeepsEachEventOnce) {
    TestSupport::CrashScenario scenario;
    scenario.name = "collection: take-over, last pass, stop";
    scenario.prepare = [&] {
        MakeActivityLogDirectory();
        Collect(1, 3);
        LeaveSessionRunning(4, 5);
        acknowledged_.clear();
    };
    scenario.run = [&] { Run(); };
    scenario.check = [&] { CheckStoredOnce(acknowledged_, {1, 2, 3, 4, 5, 9, 10, 11}); };
    EXPECT_GT(TestSupport::RunAtEveryCrashPoint(scenario), 1);
}

TEST_F(CollectionCrashConsistency, RenewingADamagedLogFileKeepsEachEventOnce) {
    TestSupport::CrashScenario scenario;
    scenario.name = "collection: damaged log file renewed, last pass, stop";
    scenario.prepare = [&] {
        MakeActivityLogDirectory();
        Collect(1, 3);
        const auto file = *Utils::ToFileSystemPath(
            Utils::GetActivityLogFilePath(L"IntelligenceEvents_ActivityLog.etl"));
        std::filesystem::resize_file(file, 100);
        acknowledged_.clear();
    };
    scenario.run = [&] { Run(); };
    scenario.check = [&] { CheckStoredOnce(acknowledged_, {1, 2, 3, 9, 10, 11}); };
    EXPECT_GT(TestSupport::RunAtEveryCrashPoint(scenario), 1);
}

}  // namespace
}  // namespace CollectionTest
