#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "tests/support/sqlite_query.h"
#include "tests/support/temp_root.h"
#include "utils/paths.h"

// A machine root of its own with the activity-log directory in place, UTC as the local time
// zone, and the database file read back through a connection of the test's own.
namespace DatabaseTest {

using NorvakNetworkTrackingService::ActivityLogDB;
using TestSupport::Query;
using TestSupport::Rows;

inline constexpr wchar_t kServiceCfgKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Network Service\\ServiceCFG";
inline constexpr wchar_t kProductVersion[] = L"2.1.1024";

// 2024-03-05 07:08:09 UTC.
inline constexpr std::int64_t kSampleTime = 1709622489;

// The nine attribute pairs of an intelligence event: the given ones first, the rest empty.
inline ActivityLogDB::IntelligenceAttributes Attributes(
    std::initializer_list<ActivityLogDB::IntelligenceAttribute> given = {}) {
    ActivityLogDB::IntelligenceAttributes attributes;
    std::size_t i = 0;
    for (const auto& attribute : given)
        attributes.at(i++) = attribute;
    return attributes;
}

// The single cell of a one-row, one-column query; empty when the query returns another shape.
inline std::string QueryCell(const std::filesystem::path& file, const std::string& sql) {
    const Rows rows = Query(file, sql);
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : std::string();
}

class DatabaseFixture : public ::testing::Test {
  protected:
    DatabaseFixture() {
        directory_ = *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L""));
        std::filesystem::create_directories(directory_);
    }

    std::filesystem::path DatabaseFile() const { return directory_ / "ActivityLog.db"; }

    // The start-up sequence of the service on the object.
    static void OpenAndCreate(
        ActivityLogDB& db, std::int32_t maxRows = ActivityLogDB::kDefaultMaxRowsIntelligenceUX,
        std::int32_t rowsToPrune = ActivityLogDB::kDefaultRowsToPruneIntelligenceUX) {
        ASSERT_TRUE(db.OpenDatabase(kProductVersion, maxRows, rowsToPrune));
        ASSERT_TRUE(db.DropMachineData());
        ASSERT_TRUE(db.CreateTables());
    }

    Rows Query(const std::string& sql) const { return DatabaseTest::Query(DatabaseFile(), sql); }
    std::string QueryCell(const std::string& sql) const {
        return DatabaseTest::QueryCell(DatabaseFile(), sql);
    }
    int CountRows(const std::string& table) const {
        return std::stoi(QueryCell("select count(*) from " + table));
    }

    TestSupport::TempMachineRoot root_;
    TestSupport::ScopedEnvironment timeZone_{"TZ", "UTC"};
    std::filesystem::path directory_;
};

}  // namespace DatabaseTest
