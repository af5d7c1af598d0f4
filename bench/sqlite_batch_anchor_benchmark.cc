// SQLite alone storing what etw_pipeline_benchmark's events become: the same tables (the
// service's own schema), the same values as the collections bind for its emitters' events, the
// same transaction per batch (BEGIN IMMEDIATE, at most kMaxEventsPerBatch events of one
// collection, its read position upserted, COMMIT) and per intelligence event the same two
// inserts and pruning past the cap. The UX table's row count is kept as the service keeps it:
// counted once, then followed insert by insert and prune by prune while PRAGMA data_version says
// no other connection has written; it is read once per batch, since nothing else can write while
// the batch holds the write lock. Every statement is prepared once, every value is made before
// the clock runs, SQLite is set up as the service sets it up (InitializeSqliteLibrary), and the
// connection keeps SQLite's default journal and synchronous settings as the service's does (the
// label shows them): this is the rate nothing but SQLite limits. Items are events, so the rate
// sits beside the pipeline's events per second; the CPU time (user + system of the process) per
// event beside the service's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/temporary_root.h"
#include "db/activitylogdb.h"
#include "db/schema.h"
#include "db/sqlite_connection.h"
#include "pipeline/etw_consumer_helper.h"
#include "platform/types/text.h"
#include "utils/paths.h"
#include "utils/time_text.h"

namespace {

using NorvakNetworkTrackingService::ActivityLogDB;

constexpr char kInsertUserInteractions[] =
    "INSERT INTO UserInteractions (Time, Version, Location, Event, EventQualifier, OldValue, "
    "NewValue, EventSpecific1, EventSpecific2) Values (?,?,?,?,?,?,?,?,?);";
constexpr char kInsertAppDomainStatistics[] =
    "INSERT INTO AppDomainStatistics (Name, Description, Category, Priority, TimeStart, TimeEnd, "
    "BandwidthUp, BandwidthDown, NetworkInterfaceType, MACAddress, NetworkName, BSSID, APScore, "
    "CurrentProfile) Values (?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
constexpr char kIntelligenceColumnsAndValues[] =
    "(Time, ProviderID, Type, Category, EventToClear, AttrName1, AttrValue1, AttrName2, "
    "AttrValue2, AttrName3, AttrValue3, AttrName4, AttrValue4, AttrName5, AttrValue5, AttrName6, "
    "AttrValue6, AttrName7, AttrValue7, AttrName8, AttrValue8, AttrName9, AttrValue9) "
    "Values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
constexpr char kCountIntelligenceUX[] = "Select Count (*) from IntelligenceEvents_UX";
constexpr char kPruneIntelligenceUX[] =
    "DELETE FROM IntelligenceEvents_UX WHERE id IN(SELECT id FROM IntelligenceEvents_UX ORDER "
    "BY id ASC LIMIT ?)";
constexpr char kDataVersion[] = "PRAGMA data_version";
constexpr char kSaveReadPosition[] =
    "INSERT OR REPLACE INTO ReadPositions (Collection, Position) Values (?,?);";

// The first event time of the emitters' app-domain events, as etw_pipeline_benchmark writes it.
constexpr std::int64_t kTimeStart = 1709622489;
// A session instance as long as a random 64-bit one usually is.
constexpr char kSessionInstance[] = "13571804392187340917";

// The three collections in the emitters' turn: event number % 3.
enum Kind { kIntelligence, kAppDomain, kUserInteraction, kKinds };
constexpr std::array<const char*, kKinds> kCollections{"IntelligenceEvents_ActivityLog.etl",
                                                       "AppDomainStatistics_ActivityLog.etl",
                                                       "UserInteraction_ActivityLog.etl"};

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;
struct Close {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using Connection = std::unique_ptr<sqlite3, Close>;

// The texts of one event's row that differ from event to event.
struct EventTexts {
    std::string time;       // the event's stamp (intelligence, user interaction)
    std::string timeStart;  // app domain
    std::string timeEnd;
};

std::string Utf8Time(std::int64_t seconds) {
    return Platform::WideToUtf8Lossy(Utils::TimeToText(seconds));
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One fresh database in its own machine root with every statement prepared.
class AnchorDatabase {
  public:
    AnchorDatabase() {
        std::filesystem::create_directories(
            *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"")));
        const std::string file = *Utils::ToFileSystemPath(
            Utils::GetActivityLogFilePath(ActivityLogDB::kDatabaseFileName));
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(
            file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
            nullptr);
        connection_.reset(raw);
        if (opened != SQLITE_OK)
            return;
        for (const std::wstring& create : NorvakNetworkTrackingService::CreateTableStatements()) {
            if (sqlite3_exec(raw, Platform::WideToUtf8Lossy(create).c_str(), nullptr, nullptr,
                             nullptr) != SQLITE_OK)
                return;
        }
        const std::string upload =
            std::string("INSERT INTO IntelligenceEvents_Upload ") + kIntelligenceColumnsAndValues;
        const std::string ux =
            std::string("INSERT INTO IntelligenceEvents_UX ") + kIntelligenceColumnsAndValues;
        ok_ = Prepare("BEGIN IMMEDIATE", statements_.begin) &&
              Prepare("COMMIT", statements_.commit) &&
              Prepare(upload.c_str(), statements_.insertUpload) &&
              Prepare(ux.c_str(), statements_.insertUX) &&
              Prepare(kCountIntelligenceUX, statements_.countUX) &&
              Prepare(kDataVersion, statements_.dataVersion) &&
              Prepare(kPruneIntelligenceUX, statements_.pruneUX) &&
              Prepare(kInsertAppDomainStatistics, statements_.insertAppDomain) &&
              Prepare(kInsertUserInteractions, statements_.insertUserInteraction) &&
              Prepare(kSaveReadPosition, statements_.savePosition);
    }

    bool ok() const { return ok_; }
    sqlite3* connection() const { return connection_.get(); }

    // The rows of the three collections' tables that keep every event (the UX table is pruned).
    std::optional<std::int64_t> StoredEvents() const {
        Statement count;
        const char* query =
            "select (select count(*) from IntelligenceEvents_Upload) + (select count(*) from "
            "AppDomainStatistics) + (select count(*) from UserInteractions)";
        if (!Prepare(query, count) || sqlite3_step(count.get()) != SQLITE_ROW)
            return std::nullopt;
        return sqlite3_column_int64(count.get(), 0);
    }

    // Every statement the batches run, prepared once.
    struct Statements {
        Statement begin, commit, insertUpload, insertUX, countUX, dataVersion, pruneUX,
            insertAppDomain, insertUserInteraction, savePosition;
    };
    Statements& statements() { return statements_; }

    // The UX table's rows as last counted and followed since, with the data version then.
    struct KeptCount {
        std::int64_t rows = 0;
        std::int64_t dataVersion = -1;  // none counted yet
    };
    KeptCount& uxRows() { return uxRows_; }

    // "journal_mode=... synchronous=...", as the connection has them.
    std::string Durability() const {
        Statement journal, synchronous;
        if (!Prepare("PRAGMA journal_mode", journal) ||
            !Prepare("PRAGMA synchronous", synchronous) ||
            sqlite3_step(journal.get()) != SQLITE_ROW ||
            sqlite3_step(synchronous.get()) != SQLITE_ROW)
            return "unknown durability";
        return std::string("journal_mode=") +
               reinterpret_cast<const char*>(sqlite3_column_text(journal.get(), 0)) +
               " synchronous=" + std::to_string(sqlite3_column_int(synchronous.get(), 0));
    }

  private:
    bool Prepare(const char* sql, Statement& statement) const {
        sqlite3_stmt* raw = nullptr;
        const int rc = sqlite3_prepare_v3(connection_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT,
                                          &raw, nullptr);
        statement.reset(raw);
        return rc == SQLITE_OK && raw != nullptr;
    }

    Bench::TemporaryRoot root_;
    Connection connection_;
    Statements statements_;  // declared after the connection: finalized before it closes
    KeptCount uxRows_;
    bool ok_ = false;
};

// Runs a bound statement to its end and resets it; false unless it finished.
bool Run(sqlite3_stmt* statement) {
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE;
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void BindText(sqlite3_stmt* statement, int index, const char* text) {
    sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
}

// An intelligence event: ProviderID is the event's opcode (0); EventType, EventCategory and
// EventToClear leave the attributes signal, ssid and channel in the first three pairs.
bool StoreIntelligence(AnchorDatabase& db, const EventTexts& texts) {
    for (sqlite3_stmt* insert :
         {db.statements().insertUpload.get(), db.statements().insertUX.get()}) {
        BindText(insert, 1, texts.time);
        sqlite3_bind_int64(insert, 2, 0);
        sqlite3_bind_int64(insert, 3, 120);
        sqlite3_bind_int64(insert, 4, 1);
        sqlite3_bind_int64(insert, 5, 7);
        BindText(insert, 6, "signal");
        sqlite3_bind_int64(insert, 7, -60);
        BindText(insert, 8, "ssid");
        BindText(insert, 9, "O'Hara");
        BindText(insert, 10, "channel");
        sqlite3_bind_int64(insert, 11, 11);
        for (int index = 12; index <= 23; ++index)
            sqlite3_bind_null(insert, index);
        if (!Run(insert))
            return false;
    }
    AnchorDatabase::KeptCount& kept = db.uxRows();
    if (++kept.rows <= ActivityLogDB::kDefaultMaxRowsIntelligenceUX)
        return true;
    sqlite3_bind_int64(db.statements().pruneUX.get(), 1,
                       ActivityLogDB::kDefaultRowsToPruneIntelligenceUX);
    if (!Run(db.statements().pruneUX.get()))
        return false;
    kept.rows -= sqlite3_changes64(db.connection());
    return true;
}

// Reads one single-value statement into value; false unless it gave a row.
bool ReadInteger(sqlite3_stmt* statement, std::int64_t& value) {
    const bool read = sqlite3_step(statement) == SQLITE_ROW;
    if (read)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_reset(statement);
    return read;
}

// At the start of an intelligence batch: the kept UX row count counted again when another
// connection has written since it was counted.
bool CheckKeptCount(AnchorDatabase& db) {
    std::int64_t version = 0;
    if (!ReadInteger(db.statements().dataVersion.get(), version))
        return false;
    AnchorDatabase::KeptCount& kept = db.uxRows();
    if (version == kept.dataVersion)
        return true;
    kept.dataVersion = version;
    return ReadInteger(db.statements().countUX.get(), kept.rows);
}

bool StoreAppDomain(AnchorDatabase& db, const EventTexts& texts) {
    sqlite3_stmt* insert = db.statements().insertAppDomain.get();
    BindText(insert, 1, "browser.exe");
    BindText(insert, 2, "Browser");
    BindText(insert, 3, "Web");
    sqlite3_bind_int64(insert, 4, 1);
    BindText(insert, 5, texts.timeStart);
    BindText(insert, 6, texts.timeEnd);
    sqlite3_bind_int64(insert, 7, 5000000000);
    sqlite3_bind_int64(insert, 8, 123456);
    sqlite3_bind_int64(insert, 9, 71);
    BindText(insert, 10, "00:11:22:33:44:55");
    BindText(insert, 11, "Home");
    BindText(insert, 12, "aa:bb:cc:dd:ee:ff");
    sqlite3_bind_int64(insert, 13, 4);
    BindText(insert, 14, "Home");
    return Run(insert);
}

// The missing EventQualifier is 0 and the missing EventSpecific2 empty text, as the collection
// stores them.
bool StoreUserInteraction(AnchorDatabase& db, const EventTexts& texts) {
    sqlite3_stmt* insert = db.statements().insertUserInteraction.get();
    BindText(insert, 1, texts.time);
    BindText(insert, 2, "1.4");
    sqlite3_bind_int64(insert, 3, 3);
    sqlite3_bind_int64(insert, 4, 12);
    sqlite3_bind_int64(insert, 5, 0);
    BindText(insert, 6, "Off");
    BindText(insert, 7, "On");
    sqlite3_bind_int64(insert, 8, 1);
    BindText(insert, 9, "");
    return Run(insert);
}

bool Store(AnchorDatabase& db, Kind kind, const EventTexts& texts) {
    switch (kind) {
        case kIntelligence:
            return StoreIntelligence(db, texts);
        case kAppDomain:
            return StoreAppDomain(db, texts);
        default:
            return StoreUserInteraction(db, texts);
    }
}

// The events of one collection, as the emitters number them, with their texts.
std::array<std::vector<EventTexts>, kKinds> MakeEvents(long events) {
    std::array<std::vector<EventTexts>, kKinds> byKind;
    const std::string now = Utf8Time(std::time(nullptr));
    for (long number = 0; number < events; ++number) {
        EventTexts texts;
        texts.time = now;
        texts.timeStart = Utf8Time(kTimeStart + number);
        texts.timeEnd = Utf8Time(kTimeStart + 60 + number);
        byKind[number % kKinds].push_back(std::move(texts));
    }
    return byKind;
}

// Each collection's events in batches of at most batchEvents, the collections in turn, each
// batch committed with its collection's read position.
bool StoreInBatches(AnchorDatabase& db, const std::array<std::vector<EventTexts>, kKinds>& byKind,
                    std::size_t batchEvents) {
    std::array<std::size_t, kKinds> taken{};
    for (bool more = true; more;) {
        more = false;
        for (int kind = 0; kind < kKinds; ++kind) {
            const std::vector<EventTexts>& events = byKind[kind];
            if (taken[kind] == events.size())
                continue;
            if (!Run(db.statements().begin.get()) || (kind == kIntelligence && !CheckKeptCount(db)))
                return false;
            const std::size_t end = std::min(events.size(), taken[kind] + batchEvents);
            for (; taken[kind] < end; ++taken[kind]) {
                if (!Store(db, static_cast<Kind>(kind), events[taken[kind]]))
                    return false;
            }
            const std::string position =
                std::string(kSessionInstance) + ":0-" + std::to_string(taken[kind] - 1);
            BindText(db.statements().savePosition.get(), 1, kCollections[kind]);
            BindText(db.statements().savePosition.get(), 2, position);
            if (!Run(db.statements().savePosition.get()) || !Run(db.statements().commit.get()))
                return false;
            more = more || taken[kind] < events.size();
        }
    }
    return true;
}

// Arguments: the number of events (the emitters' mix) and the events per batch.
void BM_SqliteBatches(benchmark::State& state) {
    const long events = state.range(0);
    const auto batchEvents = static_cast<std::size_t>(state.range(1));
    const auto byKind = MakeEvents(events);
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            AnchorDatabase db;
            if (!db.ok()) {
                state.SkipWithError("database could not be created");
                return;
            }
            state.SetLabel(db.Durability());
            const double cpuBefore = CpuSeconds();
            state.ResumeTiming();
            const bool stored = StoreInBatches(db, byKind, batchEvents);
            state.PauseTiming();
            cpu += CpuSeconds() - cpuBefore;
            if (!stored) {
                state.SkipWithError(sqlite3_errmsg(db.connection()));
                return;
            }
            if (db.StoredEvents() != events) {
                state.SkipWithError("the tables do not hold one row per event");
                return;
            }
        }
        state.ResumeTiming();
    }
    const double total = static_cast<double>(events * state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.counters["cpu_us_per_event"] = cpu / total * 1e6;
}
// The events of etw_pipeline_benchmark's runs, in the service's batches.
BENCHMARK(BM_SqliteBatches)
    ->ArgNames({"events", "batch"})
    ->Args({480000, static_cast<long>(Utils::ETWConsumerHelper::kMaxEventsPerBatch)})
    ->Args({1920000, static_cast<long>(Utils::ETWConsumerHelper::kMaxEventsPerBatch)})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // SQLite set up as the service sets it up.
    NorvakNetworkTrackingService::InitializeSqliteLibrary();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
