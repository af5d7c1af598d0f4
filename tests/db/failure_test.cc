/*
 * Drives ActivityLogDB into failures and checks where they end up. A database that is not open, or
 * a missing table, leaves an insert with a store fault that the caller fetches through
 * TakeStoreFault, and the insert writes no report. A failed open, a failed table creation and a
 * statement refused by a trigger are reported at once, as a trace line and an event-log entry. The
 * reports are read at the end of a test, so unexpected ones show up too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/types/text.h"
#include "tests/db/failure_fixture.h"
#include "utils/registry.h"

namespace DatabaseTest {
namespace {

using Platform::Variant;

using FailureTest = FailureFixture;

// A fixed value lets the expected SQL text spell it out. The first two of the eight bytes make the
// fourth group, so they are written 0102-030405060708.
const Platform::Guid kMachineGuid{0x5E2A0000, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(FailureTest, UnwritableDirectoryFailsTheOpenAndEveryLaterInsertRecordsAStoreFault) {
    // A regular file where the directory's parent should be stops even root.
    { std::ofstream(root_.Path() / "blocker") << "not a directory"; }
    const std::wstring directory =
        Platform::Utf8ToWideLossy((root_.Path() / "blocker" / "ActivityLog").string());
    // The setting must be in place before OpenDatabase runs. The reports at the end name the file
    // below this directory, which shows that the open took its path from here.
    ASSERT_TRUE(Utils::WriteRegistryString(Utils::RegistryRoot::LocalMachine, kServiceCfgKey,
                                           L"ActivityLogDirectory", directory));
    const std::wstring file = directory + L"/ActivityLog.db";

    ActivityLogDB db;
    EXPECT_FALSE(db.OpenDatabase(kProductVersion, 5000, 500));
    // Both this call and CreateTables return false, but the reports at the end hold nothing about
    // DropMachineData: its failure shows in the return value.
    EXPECT_FALSE(db.DropMachineData());
    EXPECT_FALSE(db.CreateTables());

    // A closed connection is the store's fault: each insert records what it would have
    // reported, and reports nothing itself.
    const auto fault = [](const std::wstring& eventLogText, const std::wstring& traceText) {
        return NorvakNetworkTrackingService::StoreFault{eventLogText, traceText,
                                                        L"the database is not open", SQLITE_ERROR};
    };
    EXPECT_FALSE(db.TableInsertIntoMachineData(kMachineGuid, L"AT", L"O'Model", L"Maker", 1, 0));
    // Taking the fault must come before the next insert, which would replace it. The trace text
    // holds the statement with its values written in, so the apostrophe of O'Model is doubled.
    EXPECT_EQ(db.TakeStoreFault(),
              fault(L"Database Table(Machine Data) Insertion Failed",
                    L"TableInsertIntoMachineData Failed.  SQL is -->INSERT OR IGNORE INTO "
                    L"MachineData (GUID, Country, SystemModel, SystemManufacturer, TesraWired, "
                    L"TesraWireless) Values ('{5E2A0000-1111-2222-0102-030405060708}','AT',"
                    L"'O''Model','Maker',1,0);<--"));
    // The values show how a Variant is written into the text: the largest UI4 stays 4294967295 and
    // does not turn into -1, Empty becomes '' and true becomes 1.
    EXPECT_FALSE(db.TableInsertIntoUserInteractions(
        kSampleTime, L"1.4", 3, 12, 0, Variant::FromBStr(L"Off"), Variant::FromUI4(4294967295u),
        Variant(), Variant::FromBool(true)));
    EXPECT_EQ(db.TakeStoreFault(),
              fault(L"Database Table(User Interactions) Insertion Failed",
                    L"TableInsertIntoUserInteractions Failed.  SQL is -->INSERT INTO "
                    L"UserInteractions (Time, Version, Location, Event, EventQualifier, OldValue, "
                    L"NewValue, EventSpecific1, EventSpecific2) Values ('2024-03-05 07:08:09',"
                    L"'1.4',3,12,0,'Off',4294967295,'',1);<--"));
    EXPECT_FALSE(db.TableInsertIntoAppDomainStatistics(L"app", L"d", L"c", 1, kSampleTime,
                                                       kSampleTime + 1, 5000000000, 2, 71, L"mac",
                                                       L"net", L"bssid", 4, L"profile"));
    EXPECT_EQ(db.TakeStoreFault(),
              fault(L"Database Table(App Domain Statistics) Insertion Failed",
                    L"TableInsertIntoAppDomainStatistics Failed.  SQL is -->INSERT INTO "
                    L"AppDomainStatistics (Name, Description, Category, Priority, TimeStart, "
                    L"TimeEnd, BandwidthUp, BandwidthDown, NetworkInterfaceType, MACAddress, "
                    L"NetworkName, BSSID, APScore, CurrentProfile) Values ('app','d','c',1,"
                    L"'2024-03-05 07:08:09','2024-03-05 07:08:10',5000000000,2,71,'mac','net',"
                    L"'bssid',4,'profile');<--"));
    // The upload insert fails first; the UX insert is still tried and its fault is the last.
    db.SetIntelligenceUploadEnabled(true);
    EXPECT_FALSE(db.TableInsertIntoIntelligenceEvents(
        kSampleTime, 205, 120, 1, 7, Attributes({{L"ssid", Variant::FromR8(0.5)}})));
    // One attribute fills the first name and value; the other eight pairs follow as sixteen NULLs.
    EXPECT_EQ(db.TakeStoreFault(),
              fault(L"Database Table(IntelligenceEvents) Insertion Failed",
                    L"TableInsertIntoIntelligenceEvents Failed.  SQL is -->INSERT INTO "
                    L"IntelligenceEvents_UX (Time, ProviderID, Type, Category, EventToClear, "
                    L"AttrName1, AttrValue1, AttrName2, AttrValue2, AttrName3, AttrValue3, "
                    L"AttrName4, AttrValue4, AttrName5, AttrValue5, AttrName6, AttrValue6, "
                    L"AttrName7, AttrValue7, AttrName8, AttrValue8, AttrName9, AttrValue9) Values "
                    L"('2024-03-05 07:08:09',205,120,1,7,'ssid',0.5,NULL,NULL,NULL,NULL,NULL,NULL,"
                    L"NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL);<--"));
    // Two inserts failed in the last call, yet one fault was kept: there is a single slot, not a
    // queue, and taking the fault empties it.
    EXPECT_EQ(db.TakeStoreFault(), std::nullopt);
    EXPECT_FALSE(db.CloseDatabase());

    EXPECT_EQ(FailureLines(), (std::vector<std::wstring>{
                                  L"Database Open/Creation Failed for file " + file,
                                  L"CreateTables Failed",
                              }));
    EXPECT_EQ(FailureEntries(), (std::vector<std::wstring>{
                                    L"Database Open/Creation Failed for file " + file,
                                    L"Database Table Creation Failed",
                                }));
}

TEST_F(FailureTest, RejectedStatementIsTracedWithTheValuesSQLiteBound) {
    ActivityLogDB db;
    // Cap and prune count are both 1, so the second intelligence row already calls for deleting
    // one row.
    OpenAndCreate(db, 1, 1);
    // raise(abort) makes SQLite refuse the statement while the connection and tables stay usable,
    // which sets these failures apart from a store fault. The first trigger stops the
    // user-interaction insert, the second the delete that prunes the UX table.
    ASSERT_TRUE(db.ExecuteSQL(
        L"create trigger reject before insert on UserInteractions begin select raise(abort, "
        L"'rejected'); end; create trigger keep before delete on IntelligenceEvents_UX begin "
        L"select raise(abort, 'kept'); end;"));

    // The largest UI8 is above 9223372036854775807, the end of SQLite's signed range, so the
    // traced statement shows it as quoted text, while the I8 -1 stays a bare number.
    EXPECT_FALSE(db.TableInsertIntoUserInteractions(
        kSampleTime, L"it's", 1, 2, 3, Variant::FromR8(2.5), Variant::FromI8(-1), Variant(),
        Variant::FromUI8(18446744073709551615u)));
    EXPECT_EQ(CountRows("UserInteractions"), 0);

    // The second row passes the cap of 1; the prune is refused, the row stays.
    ASSERT_TRUE(db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
    // False does not mean that the row is missing: the insert went through and the prune after it
    // failed, so calling again would store the event twice.
    EXPECT_FALSE(db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
    EXPECT_EQ(CountRows("IntelligenceEvents_UX"), 2);

    // The insert is shown with its values filled in, and the delete shows the prune count of 1 as
    // its LIMIT.
    EXPECT_EQ(FailureLines(),
              (std::vector<std::wstring>{
                  L"TableInsertIntoUserInteractions Failed.  SQL is -->INSERT INTO "
                  L"UserInteractions (Time, Version, Location, Event, EventQualifier, OldValue, "
                  L"NewValue, EventSpecific1, EventSpecific2) Values ('2024-03-05 07:08:09',"
                  L"'it''s',1,2,3,2.5,-1,'','18446744073709551615');<--",
                  L"TableInsertIntoIntelligenceEvents to Delete Oldest Rows Failed.  SQL is "
                  L"-->DELETE FROM IntelligenceEvents_UX WHERE id IN(SELECT id FROM "
                  L"IntelligenceEvents_UX ORDER BY id ASC LIMIT 1)<--",
              }));
    EXPECT_EQ(FailureEntries(),
              (std::vector<std::wstring>{
                  L"Database Table(User Interactions) Insertion Failed",
                  L"Database Table(IntelligenceEvents) to Delete Oldest Rows Failed",
              }));
}

TEST_F(FailureTest, FailedUploadInsertStillStoresTheUXRow) {
    ActivityLogDB db;
    OpenAndCreate(db);
    // Dropped after OpenAndCreate, so that opening and creating succeed and the upload insert
    // alone has no table.
    ASSERT_TRUE(db.ExecuteSQL(L"drop table IntelligenceEvents_Upload"));
    db.SetIntelligenceUploadEnabled(true);
    // One failed insert of the two makes the result false, and the later success of the UX insert
    // does not wipe out the fault.
    EXPECT_FALSE(db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
    EXPECT_EQ(CountRows("IntelligenceEvents_UX"), 1);
    // A missing table is the store's fault, recorded for the caller rather than reported.
    EXPECT_EQ(db.TakeStoreFault(),
              (NorvakNetworkTrackingService::StoreFault{
                  L"Database Table(IntelligenceEvents) Insertion Failed",
                  L"TableInsertIntoIntelligenceEvents Failed.  SQL is -->INSERT INTO "
                  L"IntelligenceEvents_Upload (Time, ProviderID, Type, Category, EventToClear, "
                  L"AttrName1, AttrValue1, AttrName2, AttrValue2, AttrName3, AttrValue3, "
                  L"AttrName4, AttrValue4, AttrName5, AttrValue5, AttrName6, AttrValue6, "
                  L"AttrName7, AttrValue7, AttrName8, AttrValue8, AttrName9, AttrValue9) Values "
                  L"('2024-03-05 07:08:09',1,1,1,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
                  L"NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL);<--",
                  L"no such table: IntelligenceEvents_Upload", SQLITE_ERROR}));
    EXPECT_TRUE(FailureLines().empty());
    EXPECT_TRUE(FailureEntries().empty());
}

TEST_F(FailureTest, CloseTwiceReturnsFalseTheSecondTimeAndReportsNothing) {
    ActivityLogDB db;
    EXPECT_FALSE(db.CloseDatabase());  // never opened
    OpenAndCreate(db);
    EXPECT_TRUE(db.CloseDatabase());
    // A close without an open database is told by the return value alone, whether it was never
    // opened or is already closed.
    EXPECT_FALSE(db.CloseDatabase());
    EXPECT_TRUE(FailureLines().empty());
    EXPECT_TRUE(FailureEntries().empty());
}

}  // namespace
}  // namespace DatabaseTest
