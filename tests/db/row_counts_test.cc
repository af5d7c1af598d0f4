// The rows the database keeps per event table in TableRowCounts: after every kind of change the
// service makes (batches, single rows, the marker row, the UX table's prune, export deletes
// refused and committed, the start's drop of MachineData) and after changes it did not make
// (a database of an earlier build, rows added by hand) followed by a reopening, each kept count
// equals the table's count(*).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>

#include "db/schema.h"
#include "tests/db/database_fixture.h"

namespace DatabaseTest {
namespace {

using NorvakNetworkTrackingService::ExportHandOver;
using NorvakNetworkTrackingService::ExportPublication;
using NorvakNetworkTrackingService::kEventTables;
using Platform::Variant;

constexpr std::int32_t kMaxUXRows = 5;
constexpr std::int32_t kUXRowsToPrune = 3;
const std::wstring kCutOff = L"2024-03-05 00:00:00";
const ExportPublication kPowerFile{L"/var/x/.ActivityLog_PowerEvents.csv.saving",
                                   L"/var/x/ActivityLog_PowerEvents.csv", L"PowerEvents"};
const ExportPublication kUserFile{L"/var/x/.ActivityLog_UserInteractions.csv.saving",
                                  L"/var/x/ActivityLog_UserInteractions.csv", L"UserInteractions"};

// A second connection reading the file in an open transaction, so that no commit can take it.
class Reader {
  public:
    explicit Reader(const std::filesystem::path& file) {
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        connection_.reset(raw);
        EXPECT_EQ(sqlite3_exec(raw, "begin; select count(*) from MachineData;", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
    }

  private:
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection_{nullptr, &sqlite3_close};
};

class RowCountsTest : public DatabaseFixture {
  protected:
    void SetUp() override { Start(); }

    // The service's start on the file: open, drop MachineData, create the tables, the marker.
    void Start() {
        db_ = std::make_unique<ActivityLogDB>();
        OpenAndCreate(*db_, kMaxUXRows, kUXRowsToPrune);
        db_->SetIntelligenceUploadEnabled(true);
        machineGuid_ = Platform::Guid::NewRandom();
        ASSERT_TRUE(db_->TableInsertIntoMachineData(machineGuid_, L"AT", L"Model", L"Maker", 1, 0));
    }
    void Restart() {
        ASSERT_TRUE(db_->CloseDatabase());
        Start();
    }

    // Runs statements on a writing connection of the test's own, as an operator's sqlite3 would.
    void ChangeByHand(const std::string& sql) const {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(DatabaseFile().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
        sqlite3_busy_timeout(raw, 60'000);
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(raw);
    }

    bool UserInteraction(std::int64_t time) {
        return db_->TableInsertIntoUserInteractions(time, L"1.4", 3, 2, 0, Variant::FromI4(1),
                                                    Variant::FromI4(2), Variant(), Variant());
    }
    bool AppDomain(std::int64_t time) {
        return db_->TableInsertIntoAppDomainStatistics(L"app", L"d", L"c", 1, time, time + 5, 10,
                                                       20, 2, L"mac", L"net", L"bssid", 4, L"p");
    }
    bool Intelligence(std::int64_t time) {
        return db_->TableInsertIntoIntelligenceEvents(time, 205, 120, 1, 0, Attributes());
    }
    // One row of each collection, then its read position, in one batch.
    void Batch(int rows, bool commit) {
        ASSERT_TRUE(db_->BeginBatch());
        for (int i = 0; i < rows; ++i) {
            ASSERT_TRUE(UserInteraction(kSampleTime + i));
            ASSERT_TRUE(AppDomain(kSampleTime - 86400 + i));
            ASSERT_TRUE(Intelligence(kSampleTime + i));
        }
        ASSERT_TRUE(db_->SaveReadPosition(L"Network Events", "position"));
        if (commit)
            ASSERT_TRUE(db_->CommitBatch());
        else
            db_->RollbackBatch();
    }
    ExportHandOver HandOver(const std::function<bool()>& deleteRows,
                            const ExportPublication& publication) {
        return db_->DeleteRowsRecordingPublication(deleteRows, publication);
    }

    // "<table> kept <n> counted <m>" for every event table whose kept count differs.
    std::string Differences() const {
        std::string differences;
        for (const char* table : kEventTables) {
            const std::string name(table);
            const std::string kept =
                QueryCell("select ifnull((select Rows from TableRowCounts where TableName = '" +
                          name + "'), 'none')");
            const std::string counted = QueryCell("select count(*) from " + name);
            if (kept != counted)
                differences += name + " kept " + kept + " counted " + counted + "; ";
        }
        return differences;
    }

    std::unique_ptr<ActivityLogDB> db_;
    Platform::Guid machineGuid_;
};

TEST_F(RowCountsTest, KeptCountsEqualTheTablesAfterEveryChange) {
    const std::wstring cutOff = kCutOff;
    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"the start's marker row", [] {}},
        {"the same marker row again, ignored",
         [&] {
             ASSERT_TRUE(
                 db_->TableInsertIntoMachineData(machineGuid_, L"AT", L"Model", L"Maker", 1, 0));
             ASSERT_EQ(CountRows("MachineData"), 1);
         }},
        {"a committed batch of the three collections", [&] { Batch(2, true); }},
        {"a rolled-back batch", [&] { Batch(3, false); }},
        {"single rows outside a batch",
         [&] {
             ASSERT_TRUE(UserInteraction(kSampleTime));
             ASSERT_TRUE(AppDomain(kSampleTime));
             ASSERT_TRUE(Intelligence(kSampleTime));
         }},
        {"a batch past the UX cap, pruned",
         [&] {
             Batch(4, true);
             ASSERT_LE(CountRows("IntelligenceEvents_UX"), kMaxUXRows);
         }},
        {"UX rows past the cap outside a batch, pruned",
         [&] {
             for (int i = 0; i < 4; ++i)
                 ASSERT_TRUE(Intelligence(kSampleTime + i));
         }},
        {"rows added by hand, then the service reopens the database",
         [&] {
             ChangeByHand(
                 "insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, "
                 "BatteryLifePercent, SystemStatusFlag) values ('2024-03-04 07:08:09', 1, 1, 0, "
                 "90, 0), ('2024-03-04 08:08:09', 2, 1, 0, 90, 0), ('2024-03-05 07:08:09', 3, 1, "
                 "0, 90, 0); insert into InstalledSoftware (Time, Description, Version, Vendor, "
                 "Type) values ('2024-03-04 07:08:09', 'Tool', '1.0', 'Vendor', 1);"
                 "delete from UserInteractions where rowid in (select rowid from "
                 "UserInteractions limit 1);");
             Restart();
         }},
        {"an export delete committed with its publication",
         [&] {
             ASSERT_EQ(HandOver([&] { return db_->DeleteExportedPowerEvents(cutOff); }, kPowerFile),
                       ExportHandOver::Committed);
             ASSERT_EQ(CountRows("PowerEvents"), 1);
         }},
        {"an export delete refused because its publication is already recorded",
         [&] {
             ASSERT_EQ(HandOver([&] { return db_->DeleteExportedAppDomainStatistics(cutOff); },
                                kPowerFile),
                       ExportHandOver::Refused);
             ASSERT_GT(CountRows("AppDomainStatistics"), 0);
         }},
        {"export deletes of the other tables",
         [&] {
             ASSERT_EQ(
                 HandOver([&] { return db_->DeleteExportedUserInteractions(cutOff); }, kUserFile),
                 ExportHandOver::Committed);
             ASSERT_TRUE(db_->DeleteExportedAppDomainStatistics(cutOff));
             ASSERT_TRUE(db_->DeleteExportedIntelligenceEvents(L"9999-01-01 00:00:00"));
             ASSERT_TRUE(db_->DeleteExportedInstalledSoftware(cutOff));
         }},
        {"a restart: MachineData dropped and created anew",
         [&] {
             Restart();
             ASSERT_EQ(CountRows("MachineData"), 1);
         }},
        {"a database of an earlier build, without the counts, reopened",
         [&] {
             ASSERT_TRUE(db_->CloseDatabase());
             ChangeByHand(
                 "drop table TableRowCounts; insert into InstalledSoftware (Time, Description, "
                 "Version, Vendor, Type) values ('2024-03-04 07:08:09', 'Tool', '1.0', "
                 "'Vendor', 1);");
             Start();
         }},
        {"a batch after the reopening", [&] { Batch(1, true); }},
        {"a recount kept waiting by a reader at the start, made by the next batch",
         [&] {
             ASSERT_TRUE(db_->CloseDatabase());
             ChangeByHand(
                 "insert into InstalledSoftware (Time, Description, Version, Vendor, Type) "
                 "values ('2024-03-04 07:08:09', 'Tool', '1.0', 'Vendor', 1);");
             db_ = std::make_unique<ActivityLogDB>();
             db_->SetBusyTimeout(0);
             ASSERT_TRUE(db_->OpenDatabase(kProductVersion, kMaxUXRows, kUXRowsToPrune));
             {
                 const Reader reader(DatabaseFile());
                 ASSERT_TRUE(db_->CreateTables());
             }
             ASSERT_NE(Differences(), "");
             db_->SetBusyTimeout(NorvakNetworkTrackingService::SQLiteConnection::kBusyTimeoutMs);
             Batch(1, true);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        change.apply();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Differences(), "");
    }
}

// A batch that SQLite refuses to commit keeps neither its rows nor their counts.
TEST_F(RowCountsTest, RefusedCommitKeepsNoCounts) {
    ASSERT_TRUE(db_->BeginBatch());
    ASSERT_TRUE(UserInteraction(kSampleTime));
    {
        const Reader reader(DatabaseFile());
        db_->SetBusyTimeout(0);
        EXPECT_FALSE(db_->CommitBatch());
    }
    EXPECT_TRUE(db_->TakeStoreFault());
    EXPECT_EQ(CountRows("UserInteractions"), 0);
    EXPECT_EQ(Differences(), "");
}

}  // namespace
}  // namespace DatabaseTest
