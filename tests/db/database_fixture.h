#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "tests/support/temp_root.h"
#include "utils/paths.h"

// A machine root of its own with the activity-log directory in place, UTC as the local time
// zone, and the database file read back through a connection of the test's own.
namespace DatabaseTest {

using NorvakNetworkTrackingService::ActivityLogDB;
using Rows = std::vector<std::vector<std::string>>;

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

// Every row of the query on the file, each cell as SQLite's text of it ("NULL" for NULL).
inline Rows Query(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    EXPECT_EQ(opened, SQLITE_OK) << file;
    Rows rows;
    char* message = nullptr;
    const int rc = sqlite3_exec(
        connection.get(), sql.c_str(),
        [](void* out, int count, char** values, char**) {
            auto& row = static_cast<Rows*>(out)->emplace_back();
            for (int i = 0; i < count; ++i)
                row.emplace_back(values[i] ? values[i] : "NULL");
            return 0;
        },
        &rows, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
    return rows;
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
