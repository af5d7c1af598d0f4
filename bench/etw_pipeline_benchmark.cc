// End to end through the three collections as the service runs them: events written by four
// emitter processes until they are rows of the database, in events per second, with the service
// side's CPU time per event (this process: consumers, decoding, dispatching and SQLite) and the
// emitters' beside it. The collections pass every 10 seconds, as in the service, and run any
// early pass the service runs when a log file fills; the database prunes its UX table at the
// service's default cap. bench/compare_etw_pipeline.sh sets the rate beside that of SQLite alone
// storing the same rows in the same batches (sqlite_batch_anchor_benchmark).
//
// The emitters write as fast as the store takes their events: none runs more than the window
// (an argument, in percent of what a collection's log file holds of its events) ahead of the
// rows stored, so that a circular log file need not wrap. A run in which the consumers
// found events overwritten before they read them (events_lost, from the log files' own counts),
// or that did not store every event exactly once, is reported and fails. stored_while_emitting
// is the share of the rows that regular and early passes had stored when the emitters finished;
// the stops' last passes stored the rest, and stop_share the share of the run's time the stops
// took (their last passes and their log files' flushes). Near 1 and 0 the rate is that of passes
// in steady state.
//
// The program is its own emitter: "etw_pipeline_benchmark --emit FIRST COUNT WINDOW_PERCENT"
// writes the events; it needs the file emitted-counts (24 zero bytes) in NORVAK_ROOT.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/temporary_root.h"
#include "db/activitylogdb.h"
#include "etw/etw_consumerdatadispatcher.h"
#include "etw/etw_consumerdatadispatcher_appdomainstatistics.h"
#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "etw/etw_consumerdatadispatcher_userinteractiondata.h"
#include "platform/trace/consumer.h"
#include "platform/trace/provider.h"
#include "platform/types/unique_fd.h"
#include "utils/paths.h"

extern char** environ;

namespace {

using NorvakNetworkTrackingService::ActivityLogDB;
using Platform::Guid;
using Platform::Trace::EventFields;

constexpr int kEmitters = 4;
// The collections in the emitters' turn: event number % 3.
constexpr int kKinds = 3;
using PerCollection = std::array<std::int64_t, kKinds>;
constexpr std::array<const wchar_t*, kKinds> kLogFiles{L"IntelligenceEvents_ActivityLog.etl",
                                                       L"AppDomainStatistics_ActivityLog.etl",
                                                       L"UserInteraction_ActivityLog.etl"};
// What a 10 MB log file holds of each collection's events (measured with norvakctl trace dump).
constexpr PerCollection kFileHolds{45858, 18041, 40276};
// Events an emitter writes between two looks at how far the store is behind.
constexpr long kChunk = 300;
// How long emitters wait for the store to take anything before they give up.
constexpr std::chrono::seconds kStallLimit{60};

constexpr Guid kIntelligenceProvider{
    0x92587f55, 0x35b8, 0x44a6, {0x8a, 0x38, 0xef, 0xb7, 0xa4, 0x93, 0x21, 0xf4}};
constexpr Guid kAppDomainProvider{
    0x02546db8, 0x2797, 0x47e1, {0x85, 0x61, 0xc7, 0x91, 0xcd, 0xca, 0xbd, 0xb0}};
constexpr Guid kUserInteractionProvider{
    0x930d46cb, 0x453d, 0x43a4, {0x91, 0x02, 0x4e, 0x15, 0x4c, 0x9b, 0xea, 0xbc}};

std::string DatabaseFile() {
    return *Utils::ToFileSystemPath(
        Utils::GetActivityLogFilePath(ActivityLogDB::kDatabaseFileName));
}

// The events written to each collection by all emitters together: three counters in the file
// emitted-counts of the machine root, which every emitter maps. The benchmark creates it zeroed
// before the emitters start.
class EmittedCounts {
  public:
    // Maps the file, made anew first when create is set; IsMapped() tells whether it could.
    explicit EmittedCounts(bool create) {
        const char* root = std::getenv("NORVAK_ROOT");
        if (root == nullptr)
            return;
        const std::string path = std::string(root) + "/emitted-counts";
        const Platform::UniqueFd fd(
            ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0600));
        if (!fd.Valid() || (create && ::ftruncate(fd.Get(), sizeof(PerCollection)) != 0))
            return;
        void* mapped =
            ::mmap(nullptr, sizeof(PerCollection), PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
        if (mapped != MAP_FAILED)
            counts_.reset(static_cast<std::int64_t*>(mapped));
    }

    bool IsMapped() const { return counts_ != nullptr; }
    std::int64_t Load(int kind) const { return std::atomic_ref(counts_.get()[kind]).load(); }
    void Add(int kind, std::int64_t events) {
        std::atomic_ref(counts_.get()[kind]).fetch_add(events);
    }

  private:
    struct Unmap {
        void operator()(std::int64_t* counts) const { ::munmap(counts, sizeof(PerCollection)); }
    };
    std::unique_ptr<std::int64_t, Unmap> counts_;
};

// The rows stored so far in the tables that keep every event of a collection, in the emitters'
// turn: the upload table for the intelligence events (the UX table is pruned), then the app
// domain and user interaction tables. Nothing is deleted from them during a run, so the largest
// row ID is the count, found without a scan. Its own read-only connection; one thread.
class StoredRows {
  public:
    StoredRows() {
        sqlite3* raw = nullptr;
        sqlite3_open_v2(DatabaseFile().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        connection_.reset(raw);
        sqlite3_busy_timeout(raw, 5000);
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(raw,
                           "select (select max(rowid) from IntelligenceEvents_Upload), (select "
                           "max(rowid) from AppDomainStatistics), (select max(rowid) from "
                           "UserInteractions)",
                           -1, &query, nullptr);
        query_.reset(query);
    }

    // Nothing when the database could not be read.
    std::optional<PerCollection> Read() {
        if (!query_ || sqlite3_step(query_.get()) != SQLITE_ROW) {
            if (query_)
                sqlite3_reset(query_.get());
            return std::nullopt;
        }
        PerCollection rows{};
        for (int kind = 0; kind < kKinds; ++kind)
            rows[kind] = sqlite3_column_int64(query_.get(), kind);  // 0 for an empty table
        sqlite3_reset(query_.get());
        return rows;
    }

  private:
    struct Close {
        void operator()(sqlite3* connection) const { sqlite3_close(connection); }
    };
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3, Close> connection_;
    std::unique_ptr<sqlite3_stmt, Finalize> query_;  // finalized before the connection closes
};

struct Providers {
    std::unique_ptr<Platform::Trace::Provider> intelligence, appDomain, userInteraction;
};

// One event of the emitters' turn, its fields built for it as a sibling program builds them;
// each much like the rows of db_insert_benchmark.
Platform::Error WriteEvent(const Providers& providers, long number) {
    const Platform::Trace::EventDescriptor descriptor;
    const auto value = static_cast<std::int32_t>(number);
    Platform::Error status = Platform::Error::Success;
    switch (number % 3) {
        case 0:
            status = providers.intelligence->Write(descriptor, EventFields()
                                                                   .Int32("EventType", 120)
                                                                   .Int32("EventCategory", 1)
                                                                   .Int32("EventToClear", 7)
                                                                   .Int32("signal", -60)
                                                                   .UnicodeString("ssid", L"O'Hara")
                                                                   .UInt32("channel", 11));
            break;
        case 1:
            status = providers.appDomain->Write(
                descriptor, EventFields()
                                .Int32("EventType", 58)
                                .UnicodeString("Name", L"browser.exe")
                                .UnicodeString("Description", L"Browser")
                                .UnicodeString("Category", L"Web")
                                .Int32("Priority", 1)
                                .Int64("TimeStart", 1709622489 + value)
                                .Int64("TimeEnd", 1709622549 + value)
                                .UInt64("Up", 5000000000)
                                .UInt64("Down", 123456)
                                .Int32("NetworkInterfaceType", 71)
                                .UnicodeString("MACAddress", L"00:11:22:33:44:55")
                                .UnicodeString("NetworkName", L"Home")
                                .UnicodeString("BSSID", L"aa:bb:cc:dd:ee:ff")
                                .Int32("APScore", 4)
                                .UnicodeString("CurrentProfile", L"Home"));
            break;
        default:
            status = providers.userInteraction->Write(descriptor,
                                                      EventFields()
                                                          .Int32("EventType", 30)
                                                          .UnicodeString("AssemblyVersion", L"1.4")
                                                          .Int32("SourceLocation", 3)
                                                          .Int32("Event", 12)
                                                          .UnicodeString("OldValue", L"Off")
                                                          .UnicodeString("NewValue", L"On")
                                                          .Int32("EventSpecific1", 1));
            break;
    }
    return status;
}

// Writes the events numbered first to first + count - 1, waiting whenever the store is more than
// windowPercent of a collection's log file behind what all emitters have written to it. Fails when
// the store takes nothing for kStallLimit.
int Emit(long first, long count, long windowPercent) {
    // Registered as a sibling program registers them: the enabled sessions are followed by the
    // provider's watcher instead of being read for each event.
    const Providers providers{
        Platform::Trace::Provider::Register(kIntelligenceProvider, "Bench"),
        Platform::Trace::Provider::Register(kAppDomainProvider, "Bench"),
        Platform::Trace::Provider::Register(kUserInteractionProvider, "Bench")};
    EmittedCounts emitted(false);
    if (!providers.intelligence || !providers.appDomain || !providers.userInteraction ||
        !emitted.IsMapped())
        return 1;
    StoredRows stored;
    PerCollection seen{};  // the rows stored when last read
    const auto behind = [&] {
        for (int kind = 0; kind < kKinds; ++kind) {
            if (emitted.Load(kind) + kChunk / kKinds - seen[kind] >
                kFileHolds[kind] * windowPercent / 100)
                return true;
        }
        return false;
    };
    for (long number = first; number < first + count;) {
        auto progress = std::chrono::steady_clock::now();
        while (behind()) {
            const std::optional<PerCollection> rows = stored.Read();
            if (!rows)
                return 1;
            if (*rows != seen) {
                seen = *rows;
                progress = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - progress > kStallLimit)
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        PerCollection written{};
        for (const long end = std::min(first + count, number + kChunk); number < end; ++number) {
            if (WriteEvent(providers, number) != Platform::Error::Success)
                return 1;
            ++written[number % kKinds];
        }
        for (int kind = 0; kind < kKinds; ++kind)
            emitted.Add(kind, written[kind]);
    }
    return 0;
}

pid_t SpawnEmitter(long first, long count, long windowPercent) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string mode = "--emit";
    std::string firstText = std::to_string(first);
    std::string countText = std::to_string(count);
    std::string windowText = std::to_string(windowPercent);
    char* argv[] = {self.data(),      mode.data(),       firstText.data(),
                    countText.data(), windowText.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The three log files' lost-events counts together: events the consumers found overwritten
// before they read them. Nothing when a file could not be read.
std::optional<std::uint64_t> EventsLost() {
    std::uint64_t lost = 0;
    for (const wchar_t* name : kLogFiles) {
        const auto reader =
            Platform::Trace::LogFileReader::Open(Utils::GetActivityLogFilePath(name));
        const std::optional<std::uint64_t> count = reader ? reader->EventsLost() : std::nullopt;
        if (!count)
            return std::nullopt;
        lost += *count;
    }
    return lost;
}

// "stored/emitted" for each collection, the rows against the events written.
std::string RowsAgainstEvents(const PerCollection& rows, long events) {
    std::string text;
    for (long kind = 0; kind < kKinds; ++kind) {
        const long emitted = (events - kind + 2) / 3;  // numbers below events that are kind mod 3
        text += (kind > 0 ? " " : "") + std::to_string(rows[kind]) + "/" + std::to_string(emitted);
    }
    return text;
}

std::int64_t Sum(const PerCollection& rows) {
    return rows[0] + rows[1] + rows[2];
}

// The three collections as the service configures them, storing into one database.
struct Collections {
    explicit Collections(const std::shared_ptr<ActivityLogDB>& db) {
        intelligence.SetDatabase(db);
        appDomain.SetDatabase(db);
        userInteraction.SetDatabase(db);
    }
    void Start() {
        intelligence.Start();
        appDomain.Start();
        userInteraction.Start();
    }
    // In the service's order; the stops' last passes store whatever the passes before have not
    // reached yet.
    void Stop() {
        appDomain.Stop();
        userInteraction.Stop();
        intelligence.Stop();
    }
    NorvakNetworkTrackingService::IntelligenceEventsSession intelligence;
    NorvakNetworkTrackingService::AppDomainStatisticsSession appDomain;
    NorvakNetworkTrackingService::UserInteractionSession userInteraction;
};

// What the runs of one benchmark add up.
struct Totals {
    double serviceCpu = 0;
    double emitterCpu = 0;
    std::int64_t storedWhileEmitting = 0;
    std::uint64_t eventsLost = 0;
    std::chrono::duration<double> runTime{0};
    std::chrono::duration<double> stopTime{0};
};

// One run, called with the clock stopped and returning with it stopped: its root, log files and
// database go away on return, outside the time measured. False (the benchmark skipped with the
// reason) when the run is not valid.
bool RunOnce(benchmark::State& state, long events, long windowPercent, Totals& totals) {
    Bench::TemporaryRoot root;
    std::filesystem::create_directories(
        *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"")));
    auto db = std::make_shared<ActivityLogDB>();
    if (!db->OpenDatabase(L"2.1.1024", ActivityLogDB::kDefaultMaxRowsIntelligenceUX,
                          ActivityLogDB::kDefaultRowsToPruneIntelligenceUX) ||
        !db->CreateTables()) {
        state.SkipWithError("database could not be created");
        return false;
    }
    db->SetIntelligenceUploadEnabled(true);
    const EmittedCounts emittedCounts(true);
    if (!emittedCounts.IsMapped()) {
        state.SkipWithError("the emitters' counts could not be made");
        return false;
    }
    auto collections = std::make_unique<Collections>(db);
    collections->Start();
    StoredRows stored;
    const double serviceBefore = CpuSeconds(RUSAGE_SELF);
    const double emittersBefore = CpuSeconds(RUSAGE_CHILDREN);
    state.ResumeTiming();
    const auto runStart = std::chrono::steady_clock::now();

    std::vector<pid_t> emitters;
    for (int i = 0; i < kEmitters; ++i)
        emitters.push_back(SpawnEmitter(i * events / kEmitters, events / kEmitters, windowPercent));
    bool emitted = true;
    for (const pid_t pid : emitters) {
        int status = 0;
        emitted = emitted && pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
    }
    const std::optional<PerCollection> rowsWhileEmitting = stored.Read();
    const auto stopStart = std::chrono::steady_clock::now();
    collections->Stop();
    const auto runEnd = std::chrono::steady_clock::now();

    state.PauseTiming();
    totals.runTime += runEnd - runStart;
    totals.stopTime += runEnd - stopStart;
    totals.serviceCpu += CpuSeconds(RUSAGE_SELF) - serviceBefore;
    totals.emitterCpu += CpuSeconds(RUSAGE_CHILDREN) - emittersBefore;
    const std::optional<PerCollection> rows = stored.Read();
    const std::optional<std::uint64_t> lost = EventsLost();
    if (!emitted) {
        state.SkipWithError("an emitter failed");
        return false;
    }
    if (!rows || !rowsWhileEmitting || !lost) {
        state.SkipWithError("the database or a log file could not be read");
        return false;
    }
    totals.storedWhileEmitting += Sum(*rowsWhileEmitting);
    totals.eventsLost += *lost;
    if (*lost != 0 || Sum(*rows) != events) {
        const std::string invalid = "invalid run: " + std::to_string(*lost) +
                                    " events lost to wraps, " + std::to_string(Sum(*rows)) +
                                    " rows for " + std::to_string(events) +
                                    " events (intelligence, app domain, user interaction: " +
                                    RowsAgainstEvents(*rows, events) + ")";
        std::cerr << invalid << std::endl;
        state.SkipWithError(invalid.c_str());
        return false;
    }
    return true;
}

// Arguments: the number of events and the emitters' window (percent of each log file).
void BM_EventsToRows(benchmark::State& state) {
    const long events = state.range(0);
    const long windowPercent = state.range(1);
    Totals totals;
    for (auto _ : state) {
        state.PauseTiming();
        if (!RunOnce(state, events, windowPercent, totals))
            return;
        state.ResumeTiming();
    }
    const double total = static_cast<double>(events * state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.counters["service_cpu_us_per_event"] = totals.serviceCpu / total * 1e6;
    state.counters["emitter_cpu_us_per_event"] = totals.emitterCpu / total * 1e6;
    state.counters["events_lost"] = static_cast<double>(totals.eventsLost);
    state.counters["stored_while_emitting"] =
        static_cast<double>(totals.storedWhileEmitting) / total;
    state.counters["stop_share"] =
        totals.runTime.count() > 0 ? totals.stopTime / totals.runTime : 0;
}
// 480,000 events are more than four times what the three log files hold together, 1,920,000
// sixteen times, so that passes in steady state store nearly all of them; a window of 65% lets
// each file fill past half before its emitters wait.
BENCHMARK(BM_EventsToRows)
    ->ArgNames({"events", "window_percent"})
    ->Args({480000, 65})
    ->Args({1920000, 65})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // As the service sets SQLite up.
    NorvakNetworkTrackingService::InitializeSqliteLibrary();
    if (argc == 5 && std::strcmp(argv[1], "--emit") == 0)
        return Emit(std::strtol(argv[2], nullptr, 10), std::strtol(argv[3], nullptr, 10),
                    std::strtol(argv[4], nullptr, 10));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
