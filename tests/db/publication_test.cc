// The transaction that deletes an exported table's rows and records its file's publication:
// both happen or neither, whichever step SQLite refuses, with the delete's failure text; and the
// records as they are read back and cleared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "platform/eventlog/event_log.h"
#include "tests/db/database_fixture.h"

namespace DatabaseTest {
namespace {

using NorvakNetworkTrackingService::ExportHandOver;
using NorvakNetworkTrackingService::ExportPublication;

const std::wstring kCutOff = L"2024-03-05 00:00:00";
// Paths with an apostrophe and a semicolon: the records are bound values, never SQL text.
const ExportPublication kPublication{L"/var/x/.ActivityLog_PowerEvents.csv.saving",
                                     L"/var/x/ActivityLog_PowerEvents.csv", L"PowerEvents"};
const ExportPublication kOddPaths{L"/var/it's; drop table PowerEvents/.a.csv.saving",
                                  L"/var/it's; drop table PowerEvents/a.csv", L"PowerEvents"};

class PublicationTest : public DatabaseFixture {
  protected:
    PublicationTest() {
        OpenAndCreate(db_);
        EXPECT_TRUE(db_.ExecuteSQL(
            L"insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, BatteryLifePercent, "
            L"SystemStatusFlag) values ('2024-03-04 07:08:09', 1, 1, 0, 90, 0), "
            L"('2024-03-04 08:08:09', 2, 1, 0, 90, 0), ('2024-03-05 07:08:09', 3, 1, 0, 90, 0)"));
    }

    ExportHandOver HandOver(const ExportPublication& publication) {
        return db_.DeleteRowsRecordingPublication(
            [this] { return db_.DeleteExportedPowerEvents(kCutOff); }, publication);
    }
    static std::vector<std::wstring> FailureTexts() {
        std::vector<std::wstring> texts;
        for (const auto& entry : Platform::EventLog::ReadEntries())
            texts.push_back(entry.strings.empty() ? L"" : entry.strings[0]);
        return texts;
    }

    ActivityLogDB db_;
};

TEST_F(PublicationTest, CommittedHandOverDeletesTheRowsAndKeepsTheRecordUntilCleared) {
    EXPECT_EQ(HandOver(kPublication), ExportHandOver::Committed);
    EXPECT_EQ(HandOver(kOddPaths), ExportHandOver::Committed);
    EXPECT_EQ(CountRows("PowerEvents"), 1);  // today's row
    EXPECT_EQ(db_.PendingPublications(), (std::vector<ExportPublication>{kPublication, kOddPaths}));
    EXPECT_TRUE(FailureTexts().empty());

    EXPECT_TRUE(db_.ClearPendingPublication(kPublication.stagingPath));
    EXPECT_EQ(db_.PendingPublications(), std::vector<ExportPublication>{kOddPaths});
    EXPECT_TRUE(db_.ClearPendingPublication(kOddPaths.stagingPath));
    EXPECT_EQ(db_.PendingPublications(), std::vector<ExportPublication>{});
}

// Whichever statement SQLite refuses, the rows stay, no record is left, and the failure reads
// as a failed delete of the table, once.
TEST_F(PublicationTest, RefusedStepLeavesRowsAndNoRecord) {
    struct Case {
        const char* name;
        std::wstring setUp;
    };
    const Case cases[] = {
        {"a trigger refuses the delete",
         L"create trigger Refuse before delete on PowerEvents begin select raise(abort, "
         L"'refused'); end;"},
        // The delete succeeds, the record does not: the delete is undone with it.
        {"the record's staging path is taken",
         L"insert into PendingExportPublications values ('/var/x/.ActivityLog_PowerEvents.csv."
         L"saving', 'elsewhere', 'PowerEvents');"},
        {"a trigger refuses the record",
         L"create trigger Refuse before insert on PendingExportPublications begin select "
         L"raise(abort, 'refused'); end;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db_.ExecuteSQL(c.setUp));
        const auto entries = FailureTexts().size();
        EXPECT_EQ(HandOver(kPublication), ExportHandOver::Refused);
        EXPECT_EQ(CountRows("PowerEvents"), 3);
        const auto texts = FailureTexts();
        ASSERT_EQ(texts.size(), entries + 1);
        EXPECT_EQ(texts.back(), L"Database Table Delete Content for Table PowerEvents Failed");
        ASSERT_TRUE(
            db_.ExecuteSQL(L"drop trigger if exists Refuse; delete from "
                           L"PendingExportPublications;"));
        // The connection is usable again: no transaction was left open.
        EXPECT_EQ(HandOver(kPublication), ExportHandOver::Committed);
        ASSERT_TRUE(db_.ExecuteSQL(
            L"delete from PendingExportPublications; insert into PowerEvents (Time, Type, "
            L"ACLineStatus, BatteryFlag, BatteryLifePercent, SystemStatusFlag) values "
            L"('2024-03-04 07:08:09', 1, 1, 0, 90, 0), ('2024-03-04 08:08:09', 2, 1, 0, 90, 0)"));
    }
}

TEST_F(PublicationTest, ClosedDatabaseRefusesAndReadsNoRecords) {
    ASSERT_TRUE(db_.CloseDatabase());
    EXPECT_EQ(HandOver(kPublication), ExportHandOver::Refused);
    EXPECT_EQ(db_.PendingPublications(), std::nullopt);
    EXPECT_FALSE(db_.ClearPendingPublication(kPublication.stagingPath));
    EXPECT_EQ(FailureTexts(), std::vector<std::wstring>{
                                  L"Database Table Delete Content for Table PowerEvents Failed"});
}

}  // namespace
}  // namespace DatabaseTest
