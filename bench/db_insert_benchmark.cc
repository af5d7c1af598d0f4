// Rows stored per second by the three insert operations the dispatchers call, in batches as a
// collection's pass stores them (BEGIN IMMEDIATE, at most kMaxEventsPerBatch rows, COMMIT), and
// the cost of one intelligence event with the capped UX table already holding 0 to 1,000,000
// rows: with a cap raised above what it holds, and with the default cap and a prune count of 0,
// which leaves the table growing past its cap. Both must cost the same at every size, since the
// row count is kept instead of counted per event.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/temporary_root.h"
#include "db/activitylogdb.h"
#include "pipeline/etw_consumer_helper.h"
#include "platform/types/text.h"
#include "utils/paths.h"
#include "utils/time_text.h"

namespace {

using NorvakNetworkTrackingService::ActivityLogDB;
using Platform::Variant;

constexpr std::int64_t kTime = 1709622489;

// A new database in a machine root of its own, opened and created as at service start, with the
// UX table's cap and prune count given.
class FreshDatabase {
  public:
    explicit FreshDatabase(
        std::int32_t maxRowsUX = ActivityLogDB::kDefaultMaxRowsIntelligenceUX,
        std::int32_t rowsToPruneUX = ActivityLogDB::kDefaultRowsToPruneIntelligenceUX) {
        std::filesystem::create_directories(
            *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"")));
        ok_ = db_.OpenDatabase(L"2.1.1024", maxRowsUX, rowsToPruneUX) && db_.DropMachineData() &&
              db_.CreateTables();
        db_.SetIntelligenceUploadEnabled(true);
    }
    bool ok() const { return ok_; }
    ActivityLogDB& db() { return db_; }

  private:
    Bench::TemporaryRoot root_;
    ActivityLogDB db_;
    bool ok_ = false;
};

// Fills the UX table with rows like the benchmark's own through a connection of its own, as
// another program would; false when SQLite refuses.
bool FillIntelligenceUX(std::int64_t rows) {
    const std::string file =
        *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(ActivityLogDB::kDatabaseFileName));
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    const std::string time = Platform::WideToUtf8Lossy(Utils::TimeToText(kTime));
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO IntelligenceEvents_UX (Time, ProviderID, Type, Category, EventToClear, "
        "AttrName1, AttrValue1, AttrName2, AttrValue2, AttrName3, AttrValue3) SELECT '" +
        time + "', 205, 120, 1, 7, 'signal', -60, 'ssid', 'O''Hara', 'channel', 11 FROM n";
    return opened == SQLITE_OK &&
           (rows == 0 || sqlite3_exec(raw, fill.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
}

// One insert per iteration, kMaxEventsPerBatch of them to a batch as a collection's pass makes
// them.
template <typename Insert>
void RunInBatches(benchmark::State& state, ActivityLogDB& db, Insert insert) {
    constexpr auto kBatch = static_cast<std::int64_t>(Utils::ETWConsumerHelper::kMaxEventsPerBatch);
    std::int64_t i = 0;
    for (auto _ : state) {
        if (i % kBatch == 0 && ((i > 0 && !db.CommitBatch()) || !db.BeginBatch())) {
            state.SkipWithError("batch failed");
            return;
        }
        if (!insert(db, i++)) {
            state.SkipWithError("insert failed");
            return;
        }
    }
    if (i > 0 && !db.CommitBatch())
        state.SkipWithError("batch failed");
    state.SetItemsProcessed(state.iterations());
}

template <typename Insert>
void Run(benchmark::State& state, Insert insert) {
    FreshDatabase fresh;
    if (!fresh.ok()) {
        state.SkipWithError("database could not be created");
        return;
    }
    RunInBatches(state, fresh.db(), insert);
}

ActivityLogDB::IntelligenceAttributes Attributes() {
    ActivityLogDB::IntelligenceAttributes attributes;
    attributes[0] = {L"signal", Variant::FromI4(-60)};
    attributes[1] = {L"ssid", Variant::FromBStr(L"O'Hara")};
    attributes[2] = {L"channel", Variant::FromUI4(11)};
    return attributes;
}

// Both intelligence tables and the UX row count per event, and the pruning once past the cap.
void BM_InsertIntelligenceEvents(benchmark::State& state) {
    const auto attributes = Attributes();
    Run(state, [&](ActivityLogDB& db, std::int64_t i) {
        return db.TableInsertIntoIntelligenceEvents(kTime + i, 205, 120, 1, 7, attributes);
    });
}
BENCHMARK(BM_InsertIntelligenceEvents)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

// Arguments: the rows the UX table holds before the first insert, and how it is capped: 0 for a
// cap above what the run reaches (the default prune count), 1 for the default cap with a prune
// count of 0. A fixed number of inserts (three batches), so that every size adds the same rows.
void BM_InsertIntelligenceEventsAtRows(benchmark::State& state) {
    const std::int64_t filled = state.range(0);
    const bool pruneNothing = state.range(1) == 1;
    FreshDatabase fresh(pruneNothing ? ActivityLogDB::kDefaultMaxRowsIntelligenceUX : 4000000,
                        pruneNothing ? 0 : ActivityLogDB::kDefaultRowsToPruneIntelligenceUX);
    if (!fresh.ok() || !FillIntelligenceUX(filled)) {
        state.SkipWithError("database could not be created and filled");
        return;
    }
    const auto attributes = Attributes();
    // The first insert after another connection's writes counts the table once, as the service
    // does after a start or an export; it runs before the clock, so the figure is the steady cost
    // of an insert at that size.
    if (!fresh.db().TableInsertIntoIntelligenceEvents(kTime - 1, 205, 120, 1, 7, attributes)) {
        state.SkipWithError("first insert failed");
        return;
    }
    RunInBatches(state, fresh.db(), [&](ActivityLogDB& db, std::int64_t i) {
        return db.TableInsertIntoIntelligenceEvents(kTime + i, 205, 120, 1, 7, attributes);
    });
}
BENCHMARK(BM_InsertIntelligenceEventsAtRows)
    ->ArgNames({"rows", "prune_nothing"})
    ->ArgsProduct({{0, 10000, 100000, 1000000}, {0, 1}})
    ->Iterations(3 * static_cast<std::int64_t>(Utils::ETWConsumerHelper::kMaxEventsPerBatch))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_InsertAppDomainStatistics(benchmark::State& state) {
    Run(state, [](ActivityLogDB& db, std::int64_t i) {
        return db.TableInsertIntoAppDomainStatistics(
            L"browser.exe", L"Browser", L"Web", 1, kTime + i, kTime + i + 60, 5000000000, 123456,
            71, L"00:11:22:33:44:55", L"Home", L"aa:bb:cc:dd:ee:ff", 4, L"Home");
    });
}
BENCHMARK(BM_InsertAppDomainStatistics)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

void BM_InsertUserInteractions(benchmark::State& state) {
    Run(state, [](ActivityLogDB& db, std::int64_t i) {
        return db.TableInsertIntoUserInteractions(
            kTime + i, L"1.4", 3, 12, 0, Variant::FromBStr(L"Off"), Variant::FromBStr(L"On"),
            Variant::FromI4(1), Variant());
    });
}
BENCHMARK(BM_InsertUserInteractions)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
