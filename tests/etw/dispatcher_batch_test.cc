// A collection's batches in the database: rows and read position committed together, a new
// start reading on from the kept position, each batch storing only its own events' rows, and a
// database fault that holds the events in the
// log file until the store is repaired.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "etw/etw_consumerdatadispatcher_userinteractiondata.h"
#include "platform/eventlog/event_log.h"
#include "platform/trace/read_position.h"
#include "platform/trace/session.h"
#include "tests/etw/collection_fixture.h"
#include "tests/support/wait.h"

namespace CollectionTest {
namespace {

using NorvakNetworkTrackingService::IntelligenceEventsSession;
using NorvakNetworkTrackingService::UserInteractionSession;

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

TEST_F(DispatcherBatchTest, ABatchStoresOnlyTheRowsBuiltForItsOwnEvents) {
    // The rows of a batch are built into storage the next batches reuse: a smaller batch, an
    // event whose row fails to build and fewer attributes must leave nothing of the earlier batch
    // in the table.
    IntelligenceEventsSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    for (int type = 1; type <= 3; ++type) {
        Write(kIntelligenceProvider, EventFields()
                                         .Int32("EventType", type)
                                         .UnicodeString("Color", L"red")
                                         .Int32("Size", type));
    }
    session.Stop();

    session.Start();
    Write(kIntelligenceProvider, EventFields().UnicodeString("EventType", L"not a number"));
    WriteIntelligence(7);
    session.Stop();

    const Rows rows = Query(
        "select Type, ifnull(AttrName1, 'NULL'), ifnull(AttrValue1, 'NULL'), "
        "ifnull(AttrName2, 'NULL'), ifnull(AttrValue2, 'NULL') from IntelligenceEvents_UX "
        "order by ID");
    const Rows expected{{"1", "Color", "red", "Size", "1"},
                        {"2", "Color", "red", "Size", "2"},
                        {"3", "Color", "red", "Size", "3"},
                        {"7", "NULL", "NULL", "NULL", "NULL"}};
    EXPECT_EQ(rows, expected);
}

TEST_F(DispatcherBatchTest, AnEventThatBuildsNoRowStoresNoneWhereAnEarlierBatchBuiltOne) {
    UserInteractionSession session(kNoPassIntervalMs);
    session.SetDatabase(database_);
    const auto writeInteraction = [](int eventType, int event) {
        Write(kUserInteractionProvider,
              EventFields().Int32("EventType", eventType).Int32("Event", event));
    };
    session.Start();
    writeInteraction(30, 1);
    writeInteraction(30, 2);
    session.Stop();

    session.Start();
    writeInteraction(31, 9);  // not a user interaction: no row
    writeInteraction(30, 3);
    session.Stop();

    std::string events;
    for (const auto& row : Query("select Event from UserInteractions order by ID"))
        events += row.at(0) + ' ';
    EXPECT_EQ(events, "1 2 3 ");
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
