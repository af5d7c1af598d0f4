// The life cycle of a collection: the order and idempotence of Start and Stop, the last pass of a
// stop, a stop and a new start, and a session left running by an earlier run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "etw/etw_consumerdatadispatcher_appdomainstatistics.h"
#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "platform/trace/session.h"
#include "tests/etw/collection_fixture.h"
#include "utils/files.h"

namespace CollectionTest {
namespace {

using NorvakNetworkTrackingService::AppDomainStatisticsSession;
using NorvakNetworkTrackingService::IntelligenceEventsSession;

constexpr wchar_t kSessionName[] = L"IntelligenceEvents_Activity";

using SessionTest = CollectionFixture;

TEST_F(SessionTest, PassesStoreEventsWhileTheCollectionRuns) {
    IntelligenceEventsSession session(kShortIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    WriteIntelligence(1);
    ASSERT_TRUE(AwaitRows("IntelligenceEvents_UX", 1));
    WriteIntelligence(2);
    ASSERT_TRUE(AwaitRows("IntelligenceEvents_UX", 2));
    session.Stop();
    EXPECT_EQ(Types(), "1 2 ");
}

TEST_F(SessionTest, StopStoresTheEventsWrittenJustBeforeIt) {
    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    for (int type = 1; type <= 3; ++type)
        WriteIntelligence(type);
    session.Stop();
    EXPECT_EQ(Types(), "1 2 3 ");
    EXPECT_FALSE(Platform::Trace::FindSession(kSessionName));
}

TEST_F(SessionTest, StartAndStopAreIdempotent) {
    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    const auto started = Platform::Trace::FindSession(kSessionName);
    ASSERT_TRUE(started);
    WriteIntelligence(1);
    // A second start neither re-creates the session (which would empty its file) nor adds a
    // consumer (which would store the event twice).
    session.Start();
    EXPECT_EQ(Platform::Trace::FindSession(kSessionName)->handle, started->handle);
    session.Stop();
    session.Stop();
    EXPECT_EQ(Types(), "1 ");
    EXPECT_FALSE(Platform::Trace::FindSession(kSessionName));
}

TEST_F(SessionTest, StartAfterStopCreatesTheSessionAgainAndReadsTheNewFile) {
    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    WriteIntelligence(1);
    session.Stop();
    // Written while stopped: no session takes it.
    WriteIntelligence(2);
    session.Start();
    ASSERT_TRUE(Platform::Trace::FindSession(kSessionName));
    WriteIntelligence(3);
    session.Stop();
    EXPECT_EQ(Types(), "1 3 ");
}

TEST_F(SessionTest, SessionLeftRunningByAnEarlierRunIsRestarted) {
    // An earlier run was killed: its session still runs, writing the collection's file, but
    // enables none of the providers.
    Platform::Trace::SessionSettings settings;
    settings.sessionGuid = Guid::NewRandom();
    settings.logFilePath = Utils::GetActivityLogFilePath(L"IntelligenceEvents_ActivityLog.etl");
    Platform::Trace::SessionHandle earlier = 0;
    ASSERT_EQ(Platform::Trace::StartSession(kSessionName, settings, earlier),
              Platform::Error::Success);
    ASSERT_TRUE(Utils::FileExists(settings.logFilePath));

    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    const auto running = Platform::Trace::FindSession(kSessionName);
    ASSERT_TRUE(running);
    EXPECT_NE(running->handle, earlier);
    EXPECT_EQ(running->providers.size(), 5u);
    WriteIntelligence(1);
    session.Stop();
    EXPECT_EQ(Types(), "1 ");
}

// The session a killed run left, exactly as the collection makes it, with its provider enabled
// and events written while no service read them.
class LeftOverSession : public SessionTest {
  protected:
    Platform::Trace::SessionInfo LeaveSession() {
        Platform::Trace::SessionInfo made;
        {
            IntelligenceEventsSession session(kNoPassIntervalMs);
            session.SetDatabase(database_);
            session.Start();
            WriteIntelligence(1);
            made = *Platform::Trace::FindSession(kSessionName);
            session.Stop();
        }
        Platform::Trace::SessionHandle handle = 0;
        auto settings = made.settings;
        settings.continueLogFile = true;
        EXPECT_EQ(Platform::Trace::StartSession(kSessionName, settings, handle),
                  Platform::Error::Success);
        EXPECT_EQ(handle, made.handle) << "the file is continued under its instance";
        EXPECT_EQ(Platform::Trace::EnableProvider(handle, {.providerId = kIntelligenceProvider}),
                  Platform::Error::Success);
        made.handle = handle;
        return made;
    }
};

TEST_F(LeftOverSession, IsTakenOverWithTheEventsWrittenWhileNobodyRead) {
    const auto left = LeaveSession();
    WriteIntelligence(2);
    WriteIntelligence(3);

    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    const auto running = Platform::Trace::FindSession(kSessionName);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->handle, left.handle);
    EXPECT_EQ(running->providers.size(), 5u);
    WriteIntelligence(4);
    session.Stop();
    EXPECT_EQ(Types(), "1 2 3 4 ");
}

TEST_F(LeftOverSession, WhoseFileIsGoneIsReplacedAndTheCollectionRuns) {
    const auto left = LeaveSession();
    std::filesystem::remove(left.settings.logFilePath);

    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    const auto running = Platform::Trace::FindSession(kSessionName);
    ASSERT_TRUE(running);
    EXPECT_NE(running->handle, left.handle);
    WriteIntelligence(5);
    session.Stop();
    EXPECT_EQ(Types(), "1 5 ");
}

TEST_F(SessionTest, CollectionsRunSideBySideIntoOneDatabase) {
    IntelligenceEventsSession intelligence(kShortIntervalMs);
    AppDomainStatisticsSession appDomain(kShortIntervalMs);
    intelligence.SetDatabase(database_);
    appDomain.SetDatabase(database_);
    intelligence.Start();
    appDomain.Start();
    for (int i = 0; i < 50; ++i) {
        WriteIntelligence(i);
        Write(kAppDomainProvider, EventFields().Int32("EventType", 58).Int32("Priority", i));
    }
    appDomain.Stop();
    intelligence.Stop();
    EXPECT_EQ(CountRows("IntelligenceEvents_UX"), 50);
    EXPECT_EQ(CountRows("AppDomainStatistics"), 50);
    EXPECT_EQ(QueryCell("select count(distinct Priority) from AppDomainStatistics"), "50");
}

// A stop that comes while a long pass is storing its events (and a reader of the test takes the
// database lock between the pass's batches) waits for that pass, then stores the rest.
TEST_F(SessionTest, StopDuringAPassStoresEveryEvent) {
    constexpr int kEvents = 600;
    IntelligenceEventsSession session(kShortIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    for (int type = 0; type < kEvents; ++type)
        WriteIntelligence(type);
    ASSERT_TRUE(AwaitRows("IntelligenceEvents_UX", 1));
    session.Stop();
    EXPECT_EQ(CountRows("IntelligenceEvents_UX"), kEvents);
    EXPECT_EQ(QueryCell("select count(distinct Type) from IntelligenceEvents_UX"),
              std::to_string(kEvents));
}

TEST_F(SessionTest, CollectionWithoutDatabaseStoresNothing) {
    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.Start();
    WriteIntelligence(1);
    session.Stop();
    EXPECT_EQ(CountRows("IntelligenceEvents_UX"), 0);
}

}  // namespace
}  // namespace CollectionTest
