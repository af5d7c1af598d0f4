// A collection's batches in the database: rows and read position committed together, a new
// start reading on from the kept position, and a database fault that holds the events in the
// log file until the store is repaired.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "platform/eventlog/event_log.h"
#include "platform/trace/read_position.h"
#include "platform/trace/session.h"
#include "tests/etw/collection_fixture.h"
#include "tests/support/wait.h"

namespace CollectionTest {
namespace {

using NorvakNetworkTrackingService::IntelligenceEventsSession;

constexpr char kPositionName[] = "IntelligenceEvents_ActivityLog.etl";

class DispatcherBatchTest : public CollectionFixture {
  protected:
    std::string KeptPosition() const {
        return QueryCell(std::string("select Position from ReadPositions where Collection = '") +
                         kPositionName + "'");
    }
    static int Entries(const std::wstring& text) {
        int count = 0;
        for (const auto& entry : Platform::EventLog::ReadEntries()) {
            if (!entry.strings.empty() && entry.strings.front() == text)
                ++count;
        }
        return count;
    }
};

TEST_F(DispatcherBatchTest, RowsAndTheirPositionAreCommittedTogether) {
    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    for (int type = 0; type < 5; ++type)
        WriteIntelligence(type);
    session.Stop();
    EXPECT_EQ(Types(), "0 1 2 3 4 ");
    const auto kept = Platform::Trace::ReadPosition::FromText(KeptPosition());
    ASSERT_TRUE(kept.has_value()) << KeptPosition();
    EXPECT_EQ(kept->TakenCount(), 5u);
}

TEST_F(DispatcherBatchTest, ANewStartReadsOnFromTheKeptPosition) {
    {
        IntelligenceEventsSession session(kNoPassIntervalMs);
        session.SetDatabase(database_);
        session.Start();
        WriteIntelligence(1);
        WriteIntelligence(2);
        session.Stop();
    }
    // Another run of the service, with a database opened anew: the file is continued and the
    // events already stored are not stored again.
    OpenDatabase();
    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    WriteIntelligence(3);
    session.Stop();
    EXPECT_EQ(Types(), "1 2 3 ");
}

TEST_F(DispatcherBatchTest, ADeletedDatabaseHoldsTheEventsUntilItIsCreatedAgain) {
    IntelligenceEventsSession session(kShortIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    WriteIntelligence(1);
    ASSERT_TRUE(AwaitRows("IntelligenceEvents_UX", 1));

    std::filesystem::remove(DatabaseFile());
    for (int type = 2; type <= 40; ++type)
        WriteIntelligence(type);
    // The store is repaired at the next pass: a new file with the schema takes the held events.
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            return std::filesystem::exists(DatabaseFile()) &&
                   CountRows("IntelligenceEvents_UX") >= 39;
        },
        std::chrono::milliseconds(60000)));
    session.Stop();
    std::string expected;
    for (int type = 2; type <= 40; ++type)
        expected += std::to_string(type) + ' ';
    EXPECT_EQ(Types(), expected);
    EXPECT_EQ(Entries(L"Database Table(IntelligenceEvents) Insertion Failed"), 1);
    EXPECT_EQ(Entries(L"Database Table(IntelligenceEvents) Insertion Resumed"), 1);
}

}  // namespace
}  // namespace CollectionTest
