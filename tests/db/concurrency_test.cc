/*
 * Runs an export-and-delete cycle on one thread while three others insert into the activity-log
 * database, and checks that locking keeps the two apart. SetUp opens the database, switches the
 * intelligence upload on and adds a machine row; a few old rows go in before any thread starts.
 * Two latches then set the order: the inserters start once the lock is held, and the cycle starts
 * once all three inserters are running. Results gather in local variables that the main thread
 * reads after joining every thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "tests/db/database_fixture.h"
#include "utils/csv_file_object.h"

namespace DatabaseTest {
namespace {

using Platform::Variant;

constexpr int kRowsPerInserter = 40;
constexpr int kRowsBefore = 5;
constexpr wchar_t kCutOff[] = L"2030-01-01 00:00:00";
// After the cut-off: written inside the export cycle, never exported.
constexpr std::int64_t kLaterTime = 1956528000;  // 2032-01-01

class ConcurrencyTest : public DatabaseFixture {
  protected:
    void SetUp() override {
        OpenAndCreate(db_);
        db_.SetIntelligenceUploadEnabled(true);
        // Exports come out empty without a machine row, so the row counts checked below depend on
        // this one.
        ASSERT_TRUE(db_.TableInsertIntoMachineData(Platform::Guid::NewRandom(), L"AT", L"Model",
                                                   L"Maker", 1, 0));
    }

    bool InsertIntelligence(std::int64_t time) {
        return db_.TableInsertIntoIntelligenceEvents(time, 205, 120, 1, 0, Attributes());
    }
    bool InsertAppDomain(std::int64_t time) {
        return db_.TableInsertIntoAppDomainStatistics(L"app", L"d", L"c", 1, time, time, 1, 2, 71,
                                                      L"mac", L"net", L"bssid", 1, L"p");
    }
    bool InsertUserInteraction(std::int64_t time) {
        return db_.TableInsertIntoUserInteractions(time, L"1.4", 1, 2, 3, Variant::FromI4(1),
                                                   Variant::FromI4(2), Variant(), Variant());
    }

    ActivityLogDB db_;
};

// Three inserting threads against a fourth that holds the lock through an export-and-delete
// cycle: the inserts wait for the cycle, the cycle's own statements on the holding thread go
// through, and every row arrives.
TEST_F(ConcurrencyTest, InsertsWaitForTheExportCycleAndNoneIsLost) {
    for (int i = 0; i < kRowsBefore; ++i) {
        ASSERT_TRUE(InsertIntelligence(kSampleTime + i));
        ASSERT_TRUE(InsertAppDomain(kSampleTime + i));
        ASSERT_TRUE(InsertUserInteraction(kSampleTime + i));
    }

    std::latch lockHeld(1);
    std::latch insertersStarted(3);
    std::atomic<int> failedInserts{0};
    std::vector<std::size_t> exportedRows;
    std::vector<std::size_t> exportedAgain;
    bool cycleSucceeded = false;

    std::thread holder([&] {
        const ActivityLogDB::DatabaseLock lock = db_.LockDatabase();
        lockHeld.count_down();
        // The cycle starts only after every inserter has reported in, so their inserts meet a lock
        // that is already held.
        insertersStarted.wait();
        const std::wstring path = (directory_ / "export.csv").wstring();
        const auto rows = [](const std::shared_ptr<Utils::CSVFileObject>& file) {
            return file ? static_cast<std::size_t>(file->RowCount()) : std::size_t{0};
        };
        exportedRows = {rows(db_.ExportUserInteractions(kCutOff, path)),
                        rows(db_.ExportAppDomainStatistics(kCutOff, path)),
                        rows(db_.ExportIntelligenceEvents(kCutOff, path))};
        // The last step inserts from the thread that holds the lock; it could not succeed if the
        // lock shut out its own holder.
        cycleSucceeded = db_.DeleteExportedUserInteractions(kCutOff) &&
                         db_.DeleteExportedAppDomainStatistics(kCutOff) &&
                         db_.DeleteExportedIntelligenceEvents(kCutOff) &&
                         InsertUserInteraction(kLaterTime);
        // The inserters' rows are dated 2024, before the cut-off, so one that got in after the
        // deletes would be counted here.
        exportedAgain = {rows(db_.ExportUserInteractions(kCutOff, path)),
                         rows(db_.ExportAppDomainStatistics(kCutOff, path)),
                         rows(db_.ExportIntelligenceEvents(kCutOff, path))};
    });

    lockHeld.wait();
    std::vector<std::thread> inserters;
    const std::function<bool(std::int64_t)> inserts[] = {
        [this](std::int64_t time) { return InsertIntelligence(time); },
        [this](std::int64_t time) { return InsertAppDomain(time); },
        [this](std::int64_t time) { return InsertUserInteraction(time); },
    };
    for (const auto& insert : inserts) {
        inserters.emplace_back([&, insert] {
            // Counted down before the first insert: an insert blocks on the lock, and its holder
            // is waiting for this latch, so the other order would deadlock.
            insertersStarted.count_down();
            for (int i = 0; i < kRowsPerInserter; ++i) {
                if (!insert(kSampleTime + i))
                    ++failedInserts;
            }
        });
    }
    holder.join();
    for (auto& inserter : inserters)
        inserter.join();

    EXPECT_TRUE(cycleSucceeded);
    // One app/domain row per name, interface and day; the old rows share all three.
    EXPECT_EQ(exportedRows, (std::vector<std::size_t>{kRowsBefore, 1, kRowsBefore}));
    EXPECT_EQ(exportedAgain, (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_EQ(failedInserts.load(), 0);
    // The 40 inserted rows plus the one at kLaterTime; the 5 old rows were deleted.
    EXPECT_EQ(CountRows("UserInteractions"), kRowsPerInserter + 1);
    EXPECT_EQ(CountRows("AppDomainStatistics"), kRowsPerInserter);
    EXPECT_EQ(CountRows("IntelligenceEvents_Upload"), kRowsPerInserter);
    // Deleting exported events leaves the UX table alone, so the old rows remain: 5 + 40 = 45.
    EXPECT_EQ(CountRows("IntelligenceEvents_UX"), kRowsBefore + kRowsPerInserter);
}

}  // namespace
}  // namespace DatabaseTest
