#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/activitylogdb.h"
#include "platform/trace/provider.h"
#include "tests/support/sqlite_query.h"
#include "tests/support/temp_root.h"
#include "utils/paths.h"

// Collections under test: a machine root of their own, a real database in the activity-log
// directory, events written into the sessions as the sibling programs write them, and the rows
// read back through a connection of the test's own.
namespace CollectionTest {

using TestSupport::Query;
using TestSupport::Rows;

inline constexpr wchar_t kProductVersion[] = L"2.1.1024";

using NorvakNetworkTrackingService::ActivityLogDB;
using Platform::Guid;
using Platform::Trace::EventDescriptor;
using Platform::Trace::EventFields;

// Short passes, so that rows appear soon after their events are written.
inline constexpr std::int32_t kShortIntervalMs = 50;
// Long enough that no pass happens during a test: only the last pass of a stop reads the file.
inline constexpr std::int32_t kNoPassIntervalMs = 3'600'000;
inline constexpr auto kLongWait = std::chrono::seconds(60);

// One provider of each collection (the intelligence collection has five).
inline constexpr Guid kIntelligenceProvider{
    0x92587f55, 0x35b8, 0x44a6, {0x8a, 0x38, 0xef, 0xb7, 0xa4, 0x93, 0x21, 0xf4}};
inline constexpr Guid kAppDomainProvider{
    0x02546db8, 0x2797, 0x47e1, {0x85, 0x61, 0xc7, 0x91, 0xcd, 0xca, 0xbd, 0xb0}};
inline constexpr Guid kUserInteractionProvider{
    0x930d46cb, 0x453d, 0x43a4, {0x91, 0x02, 0x4e, 0x15, 0x4c, 0x9b, 0xea, 0xbc}};

// 2024-03-05 12:00:00 UTC as trace timestamp ticks.
inline constexpr std::uint64_t kNoonTicks = 133541136000000000;

inline void Write(const Guid& provider, const EventFields& fields,
                  const EventDescriptor& descriptor = {}) {
    ASSERT_EQ(Platform::Trace::WriteEvent(provider, "TestProvider", descriptor, fields),
              Platform::Error::Success);
}

// An intelligence event of the type, the one field the collection needs.
inline void WriteIntelligence(int type) {
    Write(kIntelligenceProvider, EventFields().Int32("EventType", type));
}

class CollectionFixture : public ::testing::Test {
  protected:
    CollectionFixture() {
        std::filesystem::create_directories(
            *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"")));
    }

    void SetUp() override { OpenDatabase(); }

    void OpenDatabase(
        std::int32_t maxRowsIntelligenceUX = ActivityLogDB::kDefaultMaxRowsIntelligenceUX) {
        database_ = std::make_shared<ActivityLogDB>();
        ASSERT_TRUE(database_->OpenDatabase(kProductVersion, maxRowsIntelligenceUX,
                                            ActivityLogDB::kDefaultRowsToPruneIntelligenceUX));
        ASSERT_TRUE(database_->CreateTables());
    }

    static std::filesystem::path DatabaseFile() {
        return *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"ActivityLog.db"));
    }
    // Reads under the database's lock: a read of the test's own that overlapped an insert of a
    // running collection would make that insert fail as busy.
    Rows Query(const std::string& sql) const {
        const ActivityLogDB::DatabaseLock lock = database_->LockDatabase();
        return CollectionTest::Query(DatabaseFile(), sql);
    }
    // The single cell of a one-row, one-column query; empty for another shape.
    std::string QueryCell(const std::string& sql) const {
        const Rows rows = Query(sql);
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : std::string();
    }
    int CountRows(const std::string& table) const {
        return std::stoi(QueryCell("select count(*) from " + table));
    }

    // The Type of every IntelligenceEvents_UX row in ID order, each followed by a blank.
    std::string Types() const {
        std::string types;
        for (const auto& row : Query("select Type from IntelligenceEvents_UX order by ID"))
            types += row.at(0) + ' ';
        return types;
    }

    // Waits until the table holds at least the rows; false on time-out.
    bool AwaitRows(const std::string& table, int rows) {
        const auto deadline = std::chrono::steady_clock::now() + kLongWait;
        while (CountRows(table) < rows) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    TestSupport::TempMachineRoot root_;
    TestSupport::ScopedEnvironment timeZone_{"TZ", "UTC"};
    std::shared_ptr<ActivityLogDB> database_;
};

}  // namespace CollectionTest
