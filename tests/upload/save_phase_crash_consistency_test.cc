// The save phase cut by a power failure at every crash point the power-cut disk reaches (each
// table's export synced, its staging name synced, the file renamed into its slot, that name
// synced; an earlier phase's publication completed at the start): after the restart every row
// is in the database or in exactly one export file, never both and never twice, no staging file
// is left, and the next save phase exports the rest once.
//
// SQLite's own files do not go through the replaceable system calls, so the cut leaves them as
// they are: what a database whose journal is synced at every commit holds after a real cut,
// where a transaction is durable once its commit returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/types/text.h"
#include "tests/support/crash_points.h"
#include "tests/upload/uploader_fixture.h"
#include "upload/export_file_names.h"

namespace UploadTest {
namespace {

namespace fs = std::filesystem;
using NorvakNetworkTrackingService::ExportHandOver;
using NorvakNetworkTrackingService::ExportPublication;
using NorvakNetworkTrackingService::ExportStagingPath;

// A row told apart from every other: its table's name in export file names and its key.
using RowId = std::string;
// How often each row is found.
using Found = std::map<RowId, int>;

// One of the exported tables: where its rows are kept, the column whose value tells them apart
// (in the database and in the export's header), and the insert of a row with a key and a time.
struct ExportedTable {
    std::string name;
    std::string databaseTable;
    std::string keyColumn;
    std::string insert;  // "$KEY" and "$TIME" replaced
};

// The one row of today, which no save phase exports.
constexpr char kTodaysTable[] = "InstalledSoftware";
constexpr int kTodaysKey = 99;

const std::vector<ExportedTable> kTables = {
    {"UserInteractions", "UserInteractions", "OldValue",
     "insert into UserInteractions (Time, Version, Location, Event, EventQualifier, OldValue, "
     "NewValue, EventSpecific1, EventSpecific2) values ('$TIME', '1.0', 1, 2, 3, 'row$KEY', "
     "'new', 'a', 'b')"},
    {"AppDomainStatistics", "AppDomainStatistics", "Name",
     "insert into AppDomainStatistics (Name, Description, Category, Priority, TimeStart, TimeEnd, "
     "BandwidthUp, BandwidthDown, NetworkInterfaceType, MACAddress, NetworkName, BSSID, APScore, "
     "CurrentProfile) values ('row$KEY', 'd', 'c', 1, '$TIME', '$TIME', 10, 20, 1, 'm', 'n', 'b', "
     "3, 'p')"},
    {"IntelligenceEvents", "IntelligenceEvents_Upload", "AttrValue1",
     "insert into IntelligenceEvents_Upload (Time, ProviderID, Type, Category, EventToClear, "
     "AttrName1, AttrValue1) values ('$TIME', 205, 120, 1, 0, 'Mark', 'row$KEY')"},
    {"InstalledSoftware", "InstalledSoftware", "Description",
     "insert into InstalledSoftware (Time, Description, Version, Vendor, Type) values ('$TIME', "
     "'row$KEY', '1.0', 'Vendor', 1)"},
    {"PowerEvents", "PowerEvents", "Type",
     "insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, BatteryLifePercent, "
     "SystemStatusFlag) values ('$TIME', $KEY, 1, 0, 80, 0)"},
};

const ExportedTable& Table(const std::string& name) {
    for (const ExportedTable& table : kTables) {
        if (table.name == name)
            return table;
    }
    throw std::invalid_argument(name);
}

// The key as the export writes it: the text tables hold "row<key>".
RowId Id(const ExportedTable& table, int key) {
    return table.name + ":" + (table.keyColumn == "Type" ? "" : "row") + std::to_string(key);
}

std::string Replace(std::string text, const std::string& placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

fs::path ActivityLogDirectory() {
    return *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L""));
}

fs::path DatabaseFile() {
    return ActivityLogDirectory() / "ActivityLog.db";
}

// Opens the database as the service does at a start, the machine row of an earlier run kept.
bool OpenAsAtStart(ActivityLogDB& database) {
    return database.OpenDatabase(kProductVersion, ActivityLogDB::kDefaultMaxRowsIntelligenceUX,
                                 ActivityLogDB::kDefaultRowsToPruneIntelligenceUX) &&
           database.CreateTables();
}

std::unique_ptr<ActivityLogDBUploader> MakeUploader(
    const std::shared_ptr<ActivityLogDB>& database) {
    return std::make_unique<ActivityLogDBUploader>(kProductVersion, database, 604800, 1, 100, 4,
                                                   std::make_shared<FakeHttpClient>());
}

std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) {
        const auto first = cell.find_first_not_of(" '");
        const auto last = cell.find_last_not_of(" '\r");
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

// Adds the rows of an export file to `found`, its table told by its name.
void AddRowsOfExport(const fs::path& file, const std::string& tableName, Found& found) {
    const ExportedTable& table = Table(tableName);
    std::ifstream in(file, std::ios::binary);
    std::string header;
    ASSERT_TRUE(std::getline(in, header)) << file << " is empty";
    const auto columns = Cells(header);
    const auto column = std::find(columns.begin(), columns.end(), table.keyColumn);
    ASSERT_NE(column, columns.end()) << file;
    const auto index = static_cast<std::size_t>(column - columns.begin());
    for (std::string line; std::getline(in, line);) {
        const auto cells = Cells(line);
        ASSERT_GT(cells.size(), index) << file << ": " << line;
        ++found[table.name + ":" + cells[index]];
    }
}

struct Survivors {
    Found rows;                       // in the database and in the export files
    std::set<RowId> inDatabase;       // of those, the rows in the database
    std::set<std::string> staging;    // staging files left
    std::set<std::string> published;  // export file names
};

// Every row of the five tables in the database and in every export file of every slot and level.
Survivors Survey() {
    Survivors survivors;
    for (const ExportedTable& table : kTables) {
        for (const auto& row : TestSupport::Query(
                 DatabaseFile(), "select " + table.keyColumn + " from " + table.databaseTable)) {
            ++survivors.rows[table.name + ":" + row.at(0)];
            survivors.inDatabase.insert(table.name + ":" + row.at(0));
        }
    }
    static const std::regex exportName(R"(_*ActivityLog_([A-Za-z]+?)\d*\.csv)");
    for (const auto& entry : fs::directory_iterator(ActivityLogDirectory())) {
        const std::string name = entry.path().filename().string();
        std::smatch match;
        if (name.ends_with(".saving"))
            survivors.staging.insert(name);
        else if (std::regex_match(name, match, exportName)) {
            survivors.published.insert(name);
            AddRowsOfExport(entry.path(), match[1], survivors.rows);
        }
    }
    return survivors;
}

// The rows found more or less than once, or found and not expected.
std::vector<std::string> NotFoundOnce(const Found& found, const std::set<RowId>& expected) {
    std::vector<std::string> wrong;
    for (const RowId& id : expected) {
        const auto at = found.find(id);
        if (at == found.end() || at->second != 1)
            wrong.push_back(id + " found " + std::to_string(at == found.end() ? 0 : at->second) +
                            " times");
    }
    for (const auto& [id, times] : found) {
        if (!expected.contains(id))
            wrong.push_back(id + " found, never written");
    }
    return wrong;
}

class SavePhaseCrashConsistency : public ::testing::Test {
  protected:
    // The activity-log directory and a database with the machine row; no rows yet.
    std::shared_ptr<ActivityLogDB> PrepareDatabase() {
        fs::create_directories(ActivityLogDirectory());
        auto database = std::make_shared<ActivityLogDB>();
        EXPECT_TRUE(OpenAsAtStart(*database));
        EXPECT_TRUE(database->TableInsertIntoMachineData(Platform::Guid::NewRandom(), L"AT",
                                                         L"Model 7 & Co", L"Maker", 0, 0));
        expected_.clear();
        return database;
    }

    // Rows of the table that must be found once from now on.
    void AddRows(ActivityLogDB& database, const std::string& tableName,
                 std::initializer_list<int> keys, const std::string& time = Yesterday()) {
        const ExportedTable& table = Table(tableName);
        for (const int key : keys) {
            const std::string sql =
                Replace(Replace(table.insert, "$KEY", std::to_string(key)), "$TIME", time);
            ASSERT_TRUE(database.ExecuteSQL(Platform::Utf8ToWideLossy(sql))) << sql;
            expected_.insert(Id(table, key));
        }
    }

    // Rows of yesterday in four tables; the fifth holds only a row of today, which stays.
    void AddRowsToSave(ActivityLogDB& database) {
        AddRows(database, "UserInteractions", {1, 2, 3});
        AddRows(database, "AppDomainStatistics", {4, 5});
        AddRows(database, "IntelligenceEvents", {6, 7, 8});
        AddRows(database, "PowerEvents", {9, 10, 11});
        AddRows(database, kTodaysTable, {kTodaysKey}, Today());
    }

    // Rows an earlier save phase exported: some published, and some whose file was staged and
    // recorded when that phase died, its slot the next of its table.
    void AddEarlierPhase(const std::shared_ptr<ActivityLogDB>& database) {
        AddRows(*database, "UserInteractions", {21, 22});
        AddRows(*database, "PowerEvents", {23});
        // The tables without rows make the phase report false.
        MakeUploader(database)->SaveTablesToCSV();
        ASSERT_TRUE(fs::exists(ActivityLogDirectory() / "ActivityLog_PowerEvents.csv"));

        AddRows(*database, "PowerEvents", {24, 25});
        const std::wstring cutOff = ActivityLogDBUploader::GetCutOffText();
        const std::wstring target = Utils::GetActivityLogFilePath(L"ActivityLog_PowerEvents0.csv");
        const auto staged = database->ExportPowerEvents(cutOff, ExportStagingPath(target));
        ASSERT_TRUE(staged && staged->Saved());
        const ExportPublication publication{staged->Path(), target, L"PowerEvents"};
        ASSERT_EQ(database->DeleteRowsRecordingPublication(
                      [&] { return database->DeleteExportedPowerEvents(cutOff); }, publication),
                  ExportHandOver::Committed);
    }

    // A start and one save phase, under the crashing disk; torn down before the cut.
    static void RunSavePhase() {
        const auto database = std::make_shared<ActivityLogDB>();
        EXPECT_TRUE(OpenAsAtStart(*database));
        MakeUploader(database)->SaveTablesToCSV();
    }

    // A start after the cut: its completion leaves each row in one place and no staging file;
    // the next save phase exports every row of yesterday once, and today's row stays.
    void CheckAfterRestart() {
        const auto database = std::make_shared<ActivityLogDB>();
        ASSERT_TRUE(OpenAsAtStart(*database));
        auto uploader = MakeUploader(database);
        Survivors completed = Survey();
        EXPECT_EQ(NotFoundOnce(completed.rows, expected_), std::vector<std::string>{});
        EXPECT_EQ(completed.staging, std::set<std::string>{});
        EXPECT_EQ(TestSupport::Query(DatabaseFile(),
                                     "select count(*) from PendingExportPublications")[0][0],
                  "0");

        uploader->SaveTablesToCSV();
        const Survivors saved = Survey();
        EXPECT_EQ(NotFoundOnce(saved.rows, expected_), std::vector<std::string>{});
        EXPECT_EQ(saved.staging, std::set<std::string>{});
        EXPECT_EQ(saved.inDatabase, std::set<RowId>{Id(Table(kTodaysTable), kTodaysKey)})
            << "rows of yesterday left after the save";
        // Every file the completion published is still there: the phase only adds.
        for (const std::string& name : completed.published)
            EXPECT_TRUE(saved.published.contains(name)) << name;
    }

    TestSupport::ScopedEnvironment timeZone_{"TZ", "UTC"};
    std::set<RowId> expected_;
};

TEST_F(SavePhaseCrashConsistency, EachRowStaysInTheDatabaseOrIsInOneExport) {
    TestSupport::CrashScenario scenario;
    scenario.name = "save phase: four tables exported";
    scenario.prepare = [&] { AddRowsToSave(*PrepareDatabase()); };
    scenario.run = [&] { RunSavePhase(); };
    scenario.check = [&] { CheckAfterRestart(); };
    // Four crash points for each table with rows.
    EXPECT_GT(TestSupport::RunAtEveryCrashPoint(scenario), 16);
}

TEST_F(SavePhaseCrashConsistency, AnEarlierPhaseLeftHalfDoneIsCompletedOnce) {
    TestSupport::CrashScenario scenario;
    scenario.name = "save phase: an earlier publication completed, slots taken";
    scenario.prepare = [&] {
        const auto database = PrepareDatabase();
        AddEarlierPhase(database);
        AddRowsToSave(*database);
    };
    scenario.run = [&] { RunSavePhase(); };
    scenario.check = [&] { CheckAfterRestart(); };
    // The earlier file's rename and its name's sync, and four for each table with rows.
    EXPECT_GT(TestSupport::RunAtEveryCrashPoint(scenario), 18);
}

}  // namespace
}  // namespace UploadTest
