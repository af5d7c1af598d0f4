// Rows stored per second by the three insert operations the dispatchers call, each row its own
// transaction as in the service. bench/compare_sqlite_insert.sh runs the same statements
// through the sqlite3 tool beside it.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/temporary_root.h"
#include "db/activitylogdb.h"
#include "utils/paths.h"

namespace {

using NorvakNetworkTrackingService::ActivityLogDB;
using Platform::Variant;

constexpr std::int64_t kTime = 1709622489;

// A new database in a machine root of its own, opened and created as at service start.
class FreshDatabase {
  public:
    FreshDatabase() {
        std::filesystem::create_directories(
            *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"")));
        ok_ = db_.OpenDatabase(L"2.1.1024", ActivityLogDB::kDefaultMaxRowsIntelligenceUX,
                               ActivityLogDB::kDefaultRowsToPruneIntelligenceUX) &&
              db_.DropMachineData() && db_.CreateTables();
    }
    bool ok() const { return ok_; }
    ActivityLogDB& db() { return db_; }

  private:
    Bench::TemporaryRoot root_;
    ActivityLogDB db_;
    bool ok_ = false;
};

template <typename Insert>
void Run(benchmark::State& state, Insert insert) {
    FreshDatabase fresh;
    if (!fresh.ok()) {
        state.SkipWithError("database could not be created");
        return;
    }
    fresh.db().SetIntelligenceUploadEnabled(true);
    std::int64_t i = 0;
    for (auto _ : state) {
        if (!insert(fresh.db(), i++)) {
            state.SkipWithError("insert failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Both intelligence tables and the UX row count per event, and the pruning once past the cap.
void BM_InsertIntelligenceEvents(benchmark::State& state) {
    ActivityLogDB::IntelligenceAttributes attributes;
    attributes[0] = {L"signal", Variant::FromI4(-60)};
    attributes[1] = {L"ssid", Variant::FromBStr(L"O'Hara")};
    attributes[2] = {L"channel", Variant::FromUI4(11)};
    Run(state, [&](ActivityLogDB& db, std::int64_t i) {
        return db.TableInsertIntoIntelligenceEvents(kTime + i, 205, 120, 1, 7, attributes);
    });
}
BENCHMARK(BM_InsertIntelligenceEvents)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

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
