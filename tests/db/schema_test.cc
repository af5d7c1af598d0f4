#include <gtest/gtest.h>

#include "platform/types/text.h"
#include "tests/db/database_fixture.h"
#include "utils/guid_text.h"

namespace DatabaseTest {
namespace {

class SchemaTest : public DatabaseFixture {
  protected:
    // The columns of a table as "Name TYPE [NOT NULL] [PK]", in column order.
    std::vector<std::string> Columns(const std::string& table) const {
        std::vector<std::string> columns;
        for (const auto& row : Query("select name, type, \"notnull\", pk from pragma_table_info('" +
                                     table + "') order by cid")) {
            std::string column = row[0];
            // A column declared without a type has an empty one here; skipping it gives "OldValue
            // NOT NULL" without a double space.
            if (!row[1].empty())
                column += " " + row[1];
            // SQLite does not imply NOT NULL for a TEXT primary key, which is why
            // ReadPositions.Collection is expected as "Collection TEXT PK".
            if (row[2] == "1")
                column += " NOT NULL";
            // pk is 0 outside the key and otherwise the column's position in it, counted from 1,
            // so a test for "1" would miss the later columns of a compound key.
            if (row[3] != "0")
                column += " PK";
            columns.push_back(column);
        }
        return columns;
    }
};

// The layout shared by both IntelligenceEvents tables: six fixed columns and nine name and value
// pairs, 24 in all.
std::vector<std::string> IntelligenceColumns() {
    std::vector<std::string> columns{"ID INTEGER NOT NULL PK",      "Time TIME NOT NULL",
                                     "ProviderID INTEGER NOT NULL", "Type INTEGER NOT NULL",
                                     "Category INTEGER NOT NULL",   "EventToClear INTEGER"};
    // The pairs alternate: AttrName1, AttrValue1, AttrName2 and so on. The value columns have no
    // declared type, so SQLite keeps a number or a text as it was bound.
    for (int n = 1; n <= 9; ++n) {
        columns.push_back("AttrName" + std::to_string(n) + " STRING");
        columns.push_back("AttrValue" + std::to_string(n));
    }
    return columns;
}

TEST_F(SchemaTest, NewDatabaseHoldsExactlyTheTenTablesWithTheirLayout) {
    ASSERT_FALSE(std::filesystem::exists(DatabaseFile()));
    ActivityLogDB db;
    OpenAndCreate(db);
    ASSERT_TRUE(std::filesystem::exists(DatabaseFile()));

    EXPECT_EQ(Query("select name from sqlite_master where type = 'table' and name <> "
                    "'sqlite_sequence' order by rowid"),
              (Rows{{"MachineData"},
                    {"UserInteractions"},
                    {"AppDomainStatistics"},
                    {"IntelligenceEvents_Upload"},
                    {"IntelligenceEvents_UX"},
                    {"PowerEvents"},
                    {"InstalledSoftware"},
                    {"ReadPositions"},
                    {"PendingExportPublications"},
                    {"TableRowCounts"}}));

    const struct {
        std::string table;
        std::vector<std::string> columns;
        bool autoIncrement;
    } tables[] = {
        {"MachineData",
         {"ID INTEGER NOT NULL PK", "GUID TEXT NOT NULL", "Country TEXT NOT NULL",
          "SystemModel TEXT NOT NULL", "SystemManufacturer TEXT NOT NULL",
          "TesraWired INTEGER NOT NULL", "TesraWireless INTEGER NOT NULL"},
         true},
        {"UserInteractions",
         {"ID INTEGER NOT NULL PK", "Time TIME NOT NULL", "Version TEXT NOT NULL",
          "Location INTEGER NOT NULL", "Event INTEGER NOT NULL", "EventQualifier INTEGER NOT NULL",
          "OldValue NOT NULL", "NewValue NOT NULL", "EventSpecific1 NOT NULL",
          "EventSpecific2 NOT NULL"},
         true},
        {"AppDomainStatistics",
         {"ID INTEGER NOT NULL PK", "Name TEXT NOT NULL", "Description TEXT NOT NULL",
          "Category TEXT NOT NULL", "Priority INTEGER NOT NULL", "TimeStart TIME NOT NULL",
          "TimeEnd TIME NOT NULL", "BandwidthUp INTEGER NOT NULL", "BandwidthDown INTEGER NOT NULL",
          "NetworkInterfaceType INTEGER NOT NULL", "MACAddress TEXT NOT NULL",
          "NetworkName TEXT NOT NULL", "BSSID TEXT NOT NULL", "APScore INTEGER NOT NULL",
          "CurrentProfile TEXT NOT NULL"},
         true},
        {"IntelligenceEvents_Upload", IntelligenceColumns(), false},
        {"IntelligenceEvents_UX", IntelligenceColumns(), false},
        {"PowerEvents",
         {"ID INTEGER NOT NULL PK", "Time TIME NOT NULL", "Type INTEGER NOT NULL",
          "ACLineStatus INTEGER NOT NULL", "BatteryFlag INTEGER NOT NULL",
          "BatteryLifePercent INTEGER NOT NULL", "SystemStatusFlag INTEGER NOT NULL"},
         true},
        {"InstalledSoftware",
         {"ID INTEGER NOT NULL PK", "Time TIME NOT NULL", "Description TEXT NOT NULL",
          "Version TEXT NOT NULL", "Vendor TEXT NOT NULL", "Type INTEGER NOT NULL"},
         false},
        {"ReadPositions", {"Collection TEXT PK", "Position TEXT NOT NULL"}, false},
        {"PendingExportPublications",
         {"StagingPath TEXT PK", "TargetPath TEXT NOT NULL", "TableName TEXT NOT NULL"},
         false},
        {"TableRowCounts", {"TableName TEXT PK", "Rows INTEGER NOT NULL"}, false},
    };
    for (const auto& t : tables) {
        EXPECT_EQ(Columns(t.table), t.columns) << t.table;
        const std::string sql =
            QueryCell("select sql from sqlite_master where name = '" + t.table + "'");
        EXPECT_EQ(sql.find("AUTOINCREMENT") != std::string::npos, t.autoIncrement) << sql;
        // Only MachineData.GUID and the text keys of ReadPositions, the pending publications and
        // the row counts are unique.
        EXPECT_EQ(QueryCell("select group_concat(ii.name) from pragma_index_list('" + t.table +
                            "') il join pragma_index_info(il.name) ii where il.\"unique\""),
                  t.table == "MachineData"                 ? "GUID"
                  : t.table == "ReadPositions"             ? "Collection"
                  : t.table == "PendingExportPublications" ? "StagingPath"
                  : t.table == "TableRowCounts"            ? "TableName"
                                                           : "NULL")
            << t.table;
    }
}

TEST_F(SchemaTest, RestartKeepsEveryTableButMachineData) {
    {
        ActivityLogDB db;
        OpenAndCreate(db);
        db.SetIntelligenceUploadEnabled(true);
        ASSERT_TRUE(db.TableInsertIntoMachineData(Platform::Guid::NewRandom(), L"AT", L"Model 7",
                                                  L"Maker", 1, 0));
        ASSERT_TRUE(db.TableInsertIntoUserInteractions(
            kSampleTime, L"1.4", 3, 12, 0, Platform::Variant::FromI4(1),
            Platform::Variant::FromI4(2), Platform::Variant(), Platform::Variant()));
        ASSERT_TRUE(db.TableInsertIntoAppDomainStatistics(L"app", L"d", L"c", 1, kSampleTime,
                                                          kSampleTime + 5, 10, 20, 2, L"mac",
                                                          L"net", L"bssid", 4, L"profile"));
        ASSERT_TRUE(
            db.TableInsertIntoIntelligenceEvents(kSampleTime, 205, 120, 1, 0, Attributes()));
        ASSERT_TRUE(db.ExecuteSQL(
            L"insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, BatteryLifePercent, "
            L"SystemStatusFlag) values ('2024-03-05 07:08:09', 1, 1, 0, 90, 0);"
            L"insert into InstalledSoftware (Time, Description, Version, Vendor, Type) values "
            L"('2024-03-05 07:08:09', 'Tool', '1.0', 'Vendor', 1);"));
        ASSERT_TRUE(db.DeleteRowsRecordingPublication(
                        [] { return true; }, {L"/a/.x.csv.saving", L"/a/x.csv", L"PowerEvents"}) ==
                    NorvakNetworkTrackingService::ExportHandOver::Committed);
        ASSERT_TRUE(db.CloseDatabase());
    }
    ActivityLogDB db;
    OpenAndCreate(db);
    EXPECT_EQ(CountRows("MachineData"), 0);
    for (const char* table : {"UserInteractions", "AppDomainStatistics",
                              "IntelligenceEvents_Upload", "IntelligenceEvents_UX", "PowerEvents",
                              "InstalledSoftware", "PendingExportPublications"}) {
        EXPECT_EQ(CountRows(table), 1) << table;
    }
    const Platform::Guid guid = Platform::Guid::NewRandom();
    ASSERT_TRUE(db.TableInsertIntoMachineData(guid, L"DE", L"Model 8", L"Maker", 0, 1));
    EXPECT_EQ(Query("select GUID, Country from MachineData"),
              (Rows{{Platform::WideToUtf8Lossy(Utils::GuidToString(guid)), "DE"}}));
}

TEST_F(SchemaTest, DatabaseFileIsReadableByItsOwnerOnly) {
    const auto privateMode =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    {
        ActivityLogDB db;
        OpenAndCreate(db);
        // The transaction is left open on purpose, since a rollback journal normally exists just
        // while one is under way. If there were no journal, status() would give perms::unknown,
        // which differs from the private mode after masking, and the check would fail.
        ASSERT_TRUE(
            db.ExecuteSQL(L"begin; insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, "
                          L"BatteryLifePercent, SystemStatusFlag) values ('2024-03-05 07:08:09', "
                          L"1, 1, 0, 90, 0);"));
        // The journal of the open transaction takes the file's mode.
        EXPECT_EQ(std::filesystem::status(directory_ / "ActivityLog.db-journal").permissions() &
                      std::filesystem::perms::all,
                  privateMode);
        // Ends the transaction, so that the close and the check after it see a finished file.
        ASSERT_TRUE(db.ExecuteSQL(L"commit;"));
        ASSERT_TRUE(db.CloseDatabase());
    }
    EXPECT_EQ(std::filesystem::status(DatabaseFile()).permissions() & std::filesystem::perms::all,
              privateMode);

    // A file an earlier version left readable by all is narrowed at the next open.
    std::filesystem::permissions(DatabaseFile(), std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // The added bit makes the mode 0604; opening an existing file has to bring it back to 0600,
    // not just creating a new one.
    ActivityLogDB db;
    OpenAndCreate(db);
    EXPECT_EQ(std::filesystem::status(DatabaseFile()).permissions() & std::filesystem::perms::all,
              privateMode);
}

}  // namespace
}  // namespace DatabaseTest
