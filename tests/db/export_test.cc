/*
 * Compares the CSV exports of five activity-log tables with the exact bytes expected, and checks
 * that the matching deletes remove just the exported rows. Tables() pairs each export and delete
 * method with rows to insert and the lines they should give, and several tests walk that list:
 * insert, export through Run to one shared file, then read the file or the returned object. Rows
 * before the cut-off are exported, while rows at or after it stay. Every test starts with its own
 * temporary root and database and a machine row whose columns begin each exported line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "platform/eventlog/event_log.h"
#include "platform/types/text.h"
#include "tests/support/temp_root.h"
#include "utils/csv_file_object.h"

namespace {

namespace fs = std::filesystem;
using NorvakNetworkTrackingService::ActivityLogDB;
using Export = std::shared_ptr<Utils::CSVFileObject> (ActivityLogDB::*)(const std::wstring&,
                                                                        const std::wstring&);
using Delete = bool (ActivityLogDB::*)(const std::wstring&);

// The start of the local day the uploader passes: rows of 2024-03-05 are "today".
const std::wstring kCutOff = L"2024-03-05 00:00:00";
// No test row is dated this late, so an export with this cut-off also takes the rows of today.
const std::wstring kEverything = L"9999-12-31 00:00:00";

// The comma in the model comes out as an underscore in kMachine, because the export cleans text
// cells.
const std::string kMachineRow =
    "insert into MachineData (GUID, Country, SystemModel, SystemManufacturer, TesraWired, "
    "TesraWireless) values ('{5E2A0C11-7B3D-4F6E-9A21-0C4D5E6F7A8B}', 'US', 'Model 7, rev. B', "
    "'Maker', 1, 0)";
// The machine columns and SysVersion as every row carries them.
const std::string kMachine =
    "'{5E2A0C11-7B3D-4F6E-9A21-0C4D5E6F7A8B}', 'US', 'Model 7_ rev. B', 'Maker', 1, 0, "
    "'2.1.1024'";
// App/domain rows go out with an all-zero GUID in place of the machine's own, while the other
// machine columns stay the same.
const std::string kAnonymousMachine =
    "'{00000000-0000-0000-0000-000000000000}', 'US', 'Model 7_ rev. B', 'Maker', 1, 0, "
    "'2.1.1024'";
const std::string kMachineHeader =
    "GUID, Country, SystemModel, SystemManufacturer, TesraWired, TesraWireless, SysVersion";

// values holds fourteen SQL values in the column order below. Duration is not among them, since
// the export works it out from the times: 08:00:00 to 09:00:00 gives 3600.
std::string AppDomainRow(const std::string& values) {
    return "insert into AppDomainStatistics (Name, Description, Category, Priority, TimeStart, "
           "TimeEnd, BandwidthUp, BandwidthDown, NetworkInterfaceType, MACAddress, NetworkName, "
           "BSSID, APScore, CurrentProfile) values (" +
           values + ")";
}

std::string AttributeColumns() {
    std::string columns;
    for (int n = 1; n <= 9; ++n)
        columns += ", AttrName" + std::to_string(n) + ", AttrValue" + std::to_string(n);
    return columns;
}

// An intelligence row; pairs holds up to nine attribute pairs as SQL values, e.g. "'ssid', 'Home'".
std::string IntelligenceRow(const std::string& table, const std::string& head,
                            const std::vector<std::string>& pairs) {
    // head supplies the five fixed columns. Pairs not given become NULL, NULL, so the value count
    // matches the column list; a list longer than nine is cut off at nine.
    std::string values = head;
    for (std::size_t n = 0; n < 9; ++n)
        values += ", " + (n < pairs.size() ? pairs[n] : std::string("NULL, NULL"));
    return "insert into " + table + " (Time, ProviderID, Type, Category, EventToClear" +
           AttributeColumns() + ") values (" + values + ")";
}

// A pair without data is exported as two empty quoted cells, so NullPairs(2) is "'', '', '', ''".
// No separator stands at either end and a count of 0 gives an empty string, so callers add their
// own commas.
std::string NullPairs(int count) {
    std::string cells;
    for (int n = 0; n < count; ++n)
        cells += std::string(n == 0 ? "" : ", ") + "'', ''";
    return cells;
}

std::string File(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// Binary mode keeps the CR LF pairs for exact comparison; a file that is not there reads as an
// empty string.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines after the header of a file's bytes.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    // start stays on the CR LF before the next line. For "H\r\nA\r\nB\r\n" it goes 1, 4, 7 and
    // yields A and B; at 7 nothing follows, so the loop ends. Text with no CR LF yields no lines,
    // and a last line without one is still taken, as substr stops at the end.
    std::size_t start = bytes.find("\r\n");
    while (start != std::string::npos && start + 2 < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start + 2);
        lines.push_back(bytes.substr(start + 2, end - start - 2));
        start = end;
    }
    return lines;
}

// One exported table: what to call, what to insert and what the file must then hold, header line
// first. table is also the name a failed delete is logged under, which for IntelligenceEvents is
// not the name used in SQL: its rows go into IntelligenceEvents_Upload and IntelligenceEvents_UX.
struct TableFixture {
    const char* table;
    Export exportRows;
    Delete deleteRows;
    std::vector<std::string> inserts;  // rows of earlier days, then one of today
    std::vector<std::string> expectedFile;
};

// Rows of every table: the cleaners, the grouping and the attribute rules show in the bytes.
std::vector<TableFixture> Tables() {
    const std::string headerAttributes = [] {
        std::string names;
        for (int n = 1; n <= 9; ++n)
            names += ", AttrName" + std::to_string(n) + ", AttrValue" + std::to_string(n);
        return names;
    }();
    // The order counts, because tests take element 0 as UserInteractions and element 4 as
    // PowerEvents. A row timed exactly at the cut-off stays out, and an app/domain row from 23:00
    // to 00:10 counts as today's by its end. The two app.exe rows of 10:00 and 12:00 become one
    // from 10:00 to 12:30 with 100 + 200 = 300 bytes up. Cleaning turns an apostrophe into &#34, a
    // comma into an underscore, and CR and LF into a space each; a NULL EventToClear leaves its
    // cell blank, without quotes.
    return {
        {"UserInteractions",
         &ActivityLogDB::ExportUserInteractions,
         &ActivityLogDB::DeleteExportedUserInteractions,
         {"insert into UserInteractions (Time, Version, Location, Event, EventQualifier, "
          "OldValue, NewValue, EventSpecific1, EventSpecific2) values "
          "('2024-03-04 23:59:59', '1.4', 3, 12, 0, 'O''Hara', 'a,b', "
          "'one' || char(13, 10) || 'two', 7), "
          "('2024-03-04 07:08:09', '1.4', 3, 12, 0, 'Off', 'On', '', ''), "
          "('2024-03-05 00:00:00', '1.4', 1, 1, 1, 'x', 'y', '', '')"},
         {kMachineHeader + ", Time, Version, Location, Event, EventQualifier, OldValue, NewValue, "
                           "EventSpecific1, EventSpecific2",
          kMachine + ", '2024-03-04 07:08:09', '1.4', 3, 12, 0, 'Off', 'On', '', ''",
          kMachine +
              ", '2024-03-04 23:59:59', '1.4', 3, 12, 0, 'O&#34Hara', 'a_b', 'one  two', '7'"}},
        {"AppDomainStatistics",
         &ActivityLogDB::ExportAppDomainStatistics,
         &ActivityLogDB::DeleteExportedAppDomainStatistics,
         {// Same name, interface type and day: one row with summed bytes spanning both.
          AppDomainRow("'app.exe', 'App', 'Web', 2, '2024-03-04 10:00:00', "
                       "'2024-03-04 10:30:00', 100, 1000, 1, 'm', 'n', 'b', 0, 'Home'"),
          AppDomainRow("'app.exe', 'App', 'Web', 2, '2024-03-04 12:00:00', "
                       "'2024-03-04 12:30:00', 200, 2000, 1, 'm', 'n', 'b', 0, 'Home'"),
          // Another day, another interface type, another name: rows of their own.
          AppDomainRow("'app.exe', 'App', 'Web', 2, '2024-03-03 08:00:00', "
                       "'2024-03-03 09:00:00', 5, 50, 1, 'm', 'n', 'b', 0, 'Home'"),
          AppDomainRow("'app.exe', 'App', 'Web', 2, '2024-03-04 10:50:00', "
                       "'2024-03-04 11:00:00', 7, 70, 2, 'm', 'n', 'b', 0, 'Home'"),
          AppDomainRow("'b.exe', 'B', 'Mail', 1, '2024-03-04 12:00:00', "
                       "'2024-03-04 12:10:00', 1, 2, 1, 'm', 'n', 'b', 0, 'Work'"),
          AppDomainRow("'app.exe', 'App', 'Web', 2, '2024-03-04 23:00:00', "
                       "'2024-03-05 00:10:00', 9, 9, 1, 'm', 'n', 'b', 0, 'Home'")},
         {kMachineHeader + ", Name, Description, Category, Priority, Duration, TimeStart, TimeEnd, "
                           "BandwidthUp, BandwidthDown, NetworkInterfaceType, CurrentProfile",
          kAnonymousMachine +
              ", 'app.exe', 'App', 'Web', 2, 3600, '2024-03-03 08:00:00', '2024-03-03 09:00:00', "
              "5, 50, 1, 'Home'",
          kAnonymousMachine +
              ", 'app.exe', 'App', 'Web', 2, 600, '2024-03-04 10:50:00', '2024-03-04 11:00:00', "
              "7, 70, 2, 'Home'",
          kAnonymousMachine +
              ", 'b.exe', 'B', 'Mail', 1, 600, '2024-03-04 12:00:00', '2024-03-04 12:10:00', 1, "
              "2, 1, 'Work'",
          kAnonymousMachine +
              ", 'app.exe', 'App', 'Web', 2, 1800, '2024-03-04 10:00:00', '2024-03-04 12:30:00', "
              "300, 3000, 1, 'Home'"}},
        {"IntelligenceEvents",
         &ActivityLogDB::ExportIntelligenceEvents,
         &ActivityLogDB::DeleteExportedIntelligenceEvents,
         {IntelligenceRow("IntelligenceEvents_Upload", "'2024-03-04 08:00:00', 205, 120, 3, NULL",
                          {"'ssid', 'Home'", "'SSID', 'Home2'", "'signal', -40", "'BSSID', 'aa:bb'",
                           "'interfaceguid', '{1}'", "'Ssid', 'x'", "'band', '5 GHz'", "NULL, NULL",
                           "'channel', 36"}),
          IntelligenceRow("IntelligenceEvents_Upload", "'2024-03-04 09:00:00', 205, 121, 3, 7",
                          {"'signal', -40"}),
          IntelligenceRow("IntelligenceEvents_Upload", "'2024-03-04 10:00:00', 204, 120, 1, NULL",
                          {"'signal', -1"}),
          // The UX table is never exported.
          IntelligenceRow("IntelligenceEvents_UX", "'2024-03-04 07:00:00', 205, 120, 1, NULL",
                          {"'signal', -2"}),
          IntelligenceRow("IntelligenceEvents_Upload", "'2024-03-05 00:00:01', 205, 120, 1, NULL",
                          {"'signal', -3"})},
         {kMachineHeader + ", Time, ProviderID, Type, Category, EventToClear" + headerAttributes,
          kMachine + ", '2024-03-04 08:00:00', 205, 120, 3, , " + NullPairs(2) +
              ", 'signal', '-40', " + NullPairs(3) + ", 'band', '5 GHz', " + NullPairs(1) +
              ", 'channel', '36'",
          kMachine + ", '2024-03-04 09:00:00', 205, 121, 3, 7, " + NullPairs(9),
          kMachine + ", '2024-03-04 10:00:00', 204, 120, 1, , " + NullPairs(9)}},
        {"InstalledSoftware",
         &ActivityLogDB::ExportInstalledSoftware,
         &ActivityLogDB::DeleteExportedInstalledSoftware,
         {"insert into InstalledSoftware (Time, Description, Version, Vendor, Type) values "
          "('2024-03-04 06:00:00', 'Editor, Pro', '3.0', 'Vendor''s', 1), "
          "('2024-03-05 06:00:00', 'Today', '1.0', 'V', 1)"},
         {kMachineHeader + ", Time, Description, Version, Vendor, Type",
          kMachine + ", '2024-03-04 06:00:00', 'Editor_ Pro', '3.0', 'Vendor&#34s', 1"}},
        {"PowerEvents",
         &ActivityLogDB::ExportPowerEvents,
         &ActivityLogDB::DeleteExportedPowerEvents,
         {"insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, BatteryLifePercent, "
          "SystemStatusFlag) values ('2024-03-04 05:00:00', 1, 0, 8, 95, 0), "
          "('2024-03-03 05:00:00', 2, 1, 1, 100, 1), ('2024-03-05 05:00:00', 3, 1, 1, 100, 1)"},
         {kMachineHeader +
              ", Time, Type, ACLineStatus, BatteryFlag, BatteryLifePercent, SystemStatusFlag",
          kMachine + ", '2024-03-03 05:00:00', 2, 1, 1, 100, 1",
          kMachine + ", '2024-03-04 05:00:00', 1, 0, 8, 95, 0"}},
    };
}

class ExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_.Path() / "var/lib/TesraNetworks/Norvak/ActivityLog");
        Open(L"2.1.1024");
    }

    // Replaces db_ with a new object, so a test can reopen under another product version. The
    // machine row goes in last, after CreateTables, and the exports need it to give any rows.
    void Open(const std::wstring& productVersion) {
        db_ = std::make_shared<ActivityLogDB>();
        ASSERT_TRUE(db_->OpenDatabase(productVersion, 5000, 500));
        ASSERT_TRUE(db_->DropMachineData());
        ASSERT_TRUE(db_->CreateTables());
        Execute(kMachineRow);
    }

    void Execute(const std::string& sql) {
        ASSERT_TRUE(db_->ExecuteSQL(Platform::Utf8ToWideLossy(sql))) << sql;
    }

    void Insert(const TableFixture& table) {
        for (const auto& sql : table.inserts)
            Execute(sql);
    }

    fs::path ExportFile() const { return root_.Path() / "export.csv"; }

    std::shared_ptr<Utils::CSVFileObject> Run(Export exportRows, const std::wstring& cutOff) {
        return ((*db_).*exportRows)(cutOff, ExportFile().wstring());
    }

    // The bytes of the file the export wrote.
    std::string SavedExport(Export exportRows, const std::wstring& cutOff) {
        const auto object = Run(exportRows, cutOff);
        EXPECT_TRUE(object && object->Saved());
        return Read(ExportFile());
    }

    // The row lines of the file the export wrote, without the header line.
    std::vector<std::string> RowLines(Export exportRows, const std::wstring& cutOff) {
        const auto object = Run(exportRows, cutOff);
        EXPECT_NE(object, nullptr);
        // An export without rows writes no file, so the path is read only when the object has
        // rows; otherwise an older file could be taken for the result.
        return Lines(object && !object->IsEmpty() ? Read(ExportFile()) : "");
    }

    std::size_t Rows(Export exportRows, const std::wstring& cutOff) {
        const auto object = Run(exportRows, cutOff);
        EXPECT_NE(object, nullptr);
        return object ? object->RowCount() : 0;
    }

    // Sends a query through the CSV export and returns the first line after the header, so a count
    // comes back as bare digits such as 1; no rows give an empty string.
    std::string Scalar(const std::string& query) {
        const auto object =
            db_->ExportQueryToCSV(Platform::Utf8ToWideLossy(query), {}, ExportFile().wstring());
        EXPECT_NE(object, nullptr) << query;
        const auto lines = Lines(object && !object->IsEmpty() ? Read(ExportFile()) : "");
        return lines.empty() ? "" : lines[0];
    }

    TestSupport::TempMachineRoot root_;
    std::shared_ptr<ActivityLogDB> db_;
};

TEST_F(ExportTest, EachExportWritesTheExactFileOfTheRowsBeforeTheCutOff) {
    for (const auto& table : Tables()) {
        Insert(table);
        // The lock covers one table's export and is released at the end of the round, before the
        // next Insert.
        const auto lock = db_->LockDatabase();
        EXPECT_EQ(SavedExport(table.exportRows, kCutOff), File(table.expectedFile)) << table.table;
    }
}

// 64-bit FNV-1a of the bytes: a fingerprint of a file too large to spell out.
std::uint64_t Fingerprint(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // The cast matters for bytes of 0x80 and up: where char is signed, 0xC3 would widen to a
        // value with all upper bits set and change the hash. The multiplication below wraps modulo
        // 2^64, as the hash needs.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Tens of thousands of rows with every kind of cell the cleaners change, ill-formed UTF-8
// and one value larger than any write buffer: the bytes must stay those this export has always
// written (size and fingerprint taken from the export before it was streamed).
TEST_F(ExportTest, ALargeExportKeepsItsExactBytes) {
    // Rows 1 to 30000 are 7 seconds apart, and the last falls on 2024-02-29 12:33:20, so all lie
    // before the cut-off. OldValue cycles by i % 5 through an apostrophe, a comma with a line
    // break, a two-byte character, a lone lead byte beside a four-byte character, and empty text.
    // Row 15000 carries the large value: 600000 zero bytes make 1200000 hex digits, and each 00
    // becomes three bytes, 1800000 in all.
    Execute(
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 30000) "
        "insert into UserInteractions (Time, Version, Location, Event, EventQualifier, OldValue, "
        "NewValue, EventSpecific1, EventSpecific2) select "
        "datetime(1709000000 + i * 7, 'unixepoch'), '1.' || (i % 13), i % 7, i % 40, "
        "i % 3, "
        "case i % 5 when 0 then 'O''Hara ' || i when 1 then 'a,b' || char(13, 10) || 'c' "
        "when 2 then 'caf' || char(233) when 3 then cast(x'C3' as text) || 'x' || "
        "cast(x'F09F9880' as text) else '' end, "
        "substr('abcdefghijklmnopqrstuvwxyz', 1 + i % 26), "
        "case when i = 15000 then replace(hex(zeroblob(600000)), '00', 'e' || char(233)) "
        "else i * 31 end, i from n");
    // This insert also holds two rows of 2024-03-04, which are exported, so the file has 30002
    // rows; only its row at the cut-off stays out.
    Execute(Tables()[0].inserts[0]);  // and rows of today, which stay out
    const auto lock = db_->LockDatabase();
    const std::string bytes = SavedExport(&ActivityLogDB::ExportUserInteractions, kCutOff);
    // Both numbers also depend on the machine columns and on the first insert of Tables(), so a
    // change to that test data shifts them.
    EXPECT_EQ(bytes.size(), 7222044u);
    EXPECT_EQ(Fingerprint(bytes), 15079229752311550578ull);
}

TEST_F(ExportTest, DeleteRemovesExactlyTheExportedRowsAndKeepsToday) {
    for (const auto& table : Tables()) {
        Insert(table);
        const auto lock = db_->LockDatabase();
        // Counts are of exported rows, not stored ones: the six app/domain inserts give 4 here, as
        // two merge and one is of today.
        const std::size_t exported = Rows(table.exportRows, kCutOff);
        const std::size_t all = Rows(table.exportRows, kEverything);
        // Without rows on both sides of the cut-off, the checks after the delete would prove
        // nothing.
        ASSERT_GT(exported, 0u) << table.table;
        EXPECT_LT(exported, all) << table.table;

        EXPECT_TRUE(((*db_).*table.deleteRows)(kCutOff)) << table.table;
        EXPECT_EQ(Rows(table.exportRows, kCutOff), 0u) << table.table;
        EXPECT_EQ(Rows(table.exportRows, kEverything), all - exported) << table.table;
    }
    // The single UX row is older than the cut-off and must outlive the delete, which touches the
    // upload table alone.
    EXPECT_EQ(Scalar("select count(*) from IntelligenceEvents_UX"), "1");
}

TEST_F(ExportTest, EmptyCutOffSelectsAndDeletesNothing) {
    for (const auto& table : Tables()) {
        Insert(table);
        const std::size_t all = Rows(table.exportRows, kEverything);
        // An empty cut-off is a valid request that matches no row: the export gives an object with
        // 0 rows and the delete reports success.
        EXPECT_EQ(Rows(table.exportRows, L""), 0u) << table.table;
        EXPECT_TRUE(((*db_).*table.deleteRows)(L"")) << table.table;
        EXPECT_EQ(Rows(table.exportRows, kEverything), all) << table.table;
    }
}

TEST_F(ExportTest, EmptyMachineDataGivesEmptyExports) {
    Execute("delete from MachineData");
    for (const auto& table : Tables()) {
        Insert(table);
        // The late cut-off rules out the dates as the cause of an empty result, which leaves the
        // lack of a machine row.
        const auto object = Run(table.exportRows, kEverything);
        ASSERT_NE(object, nullptr) << table.table;
        EXPECT_TRUE(object->IsEmpty()) << table.table;
        EXPECT_FALSE(fs::exists(ExportFile())) << table.table;
    }
}

TEST_F(ExportTest, AttributesOnlyForProvider205Type120AndNeverNetworkIdentifiers) {
    struct Case {
        const char* name;
        bool exported;
    };
    // Matching ignores case but takes the whole name: SSID is blanked while ssid2, my ssid and
    // InterfaceGUIDs pass.
    const Case cases[] = {
        {"ssid", false},  {"SSID", false},          {"sSiD", false},          {"bssid", false},
        {"BsSiD", false}, {"InterfaceGUID", false}, {"INTERFACEguid", false}, {"signal", true},
        {"ssid2", true},  {"my ssid", true},        {"InterfaceGUIDs", true},
    };
    // Every case in every pair position, so each of the nine pairs applies the same rule.
    const std::string prefix = kMachine + ", '2024-03-04 08:00:00', 205, 120, 1, , ";
    for (const auto& c : cases) {
        const std::string pairText = "'" + std::string(c.name) + "', 'v'";
        for (int pair = 0; pair < 9; ++pair) {
            std::vector<std::string> pairs(pair, "NULL, NULL");
            pairs.push_back(pairText);
            // Clearing the table keeps one row per round, so rows[0] is the row just inserted.
            Execute("delete from IntelligenceEvents_Upload");
            Execute(IntelligenceRow("IntelligenceEvents_Upload",
                                    "'2024-03-04 08:00:00', 205, 120, 1, NULL", pairs));
            const auto rows = RowLines(&ActivityLogDB::ExportIntelligenceEvents, kCutOff);
            ASSERT_EQ(rows.size(), 1u);

            // NullPairs(0) is empty, so commas are added only beside real pairs. For pair = 2 the
            // line has two empty pairs, the tested one and 8 - 2 = 6 more, nine in total.
            std::string expected = prefix + NullPairs(pair) + (pair > 0 ? ", " : "") +
                                   (c.exported ? pairText : NullPairs(1));
            if (pair < 8)
                expected += ", " + NullPairs(8 - pair);
            EXPECT_EQ(rows[0], expected) << c.name << " in pair " << pair + 1;
        }
    }
}

TEST_F(ExportTest, AProductVersionWithAnApostropheStaysOneTextValue) {
    Open(L"2.1'b");
    Execute(Tables()[4].inserts[0]);
    const auto rows = RowLines(&ActivityLogDB::ExportPowerEvents, kCutOff);
    ASSERT_FALSE(rows.empty());
    // The search text has the quotes and commas on both sides of the version, so it matches only
    // when the apostrophe is cleaned and the cell is not split.
    EXPECT_NE(rows[0].find(", '2.1&#34b', "), std::string::npos);
}

TEST_F(ExportTest, FailuresGiveNoObjectAndDeleteFailuresAreLogged) {
    for (const auto& table : Tables()) {
        // The intelligence export reads the upload table, so that is the one to drop; the log
        // entry still says IntelligenceEvents.
        const std::string name = std::string(table.table) == "IntelligenceEvents"
                                     ? "IntelligenceEvents_Upload"
                                     : table.table;
        Execute("drop table " + name);
        EXPECT_EQ(Run(table.exportRows, kCutOff), nullptr) << table.table;
        EXPECT_FALSE(fs::exists(ExportFile())) << table.table;
        EXPECT_FALSE(((*db_).*table.deleteRows)(kCutOff)) << table.table;

        const auto entries = Platform::EventLog::ReadEntries();
        ASSERT_FALSE(entries.empty());
        // The delete is the last call made, so the newest entry is the one it logged.
        const auto& entry = entries.back();
        EXPECT_EQ(entry.source, L"Norvak Analytics Service");
        EXPECT_EQ(entry.type, Platform::EventLog::EntryType::Error);
        EXPECT_EQ(entry.category, 2);
        EXPECT_EQ(entry.eventId, 20u);
        EXPECT_EQ(entry.strings,
                  std::vector<std::wstring>{L"Database Table Delete Content for Table " +
                                            Platform::Utf8ToWideLossy(table.table) + L" Failed"});
    }
    const std::wstring path = ExportFile().wstring();
    EXPECT_EQ(db_->ExportQueryToCSV(L"select nonsense from nowhere", {}, path), nullptr);
    // A query that fails after its first rows leaves no part of a file behind.
    EXPECT_EQ(db_->ExportQueryToCSV(
                  L"with recursive n(i) as (select 1 union all select i + 1 from n where i < "
                  L"300000) select i, case when i < 290000 then i else json('not json') end from n",
                  {}, path),
              nullptr);
    // Row 290000 is the first to raise the JSON error, so 289999 good rows come before it, and
    // none of them may remain on disk.
    EXPECT_FALSE(fs::exists(ExportFile()));
    // With the connection closed even a valid query gives null, not an empty object.
    ASSERT_TRUE(db_->CloseDatabase());
    EXPECT_EQ(db_->ExportQueryToCSV(L"select 1", {}, path), nullptr);
}

}  // namespace
