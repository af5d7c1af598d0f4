// End to end through the three collections: events written by four emitter processes until
// they are rows of the database, in events per second, with the service side's CPU time per
// event (this process: consumers, decoding, dispatching and SQLite) and the emitters' beside it.
// The database prunes its UX table at the service's default cap, so the larger runs include the
// pruning. A run that did not store every event exactly once (an overwritten record, a last pass
// cut short) is reported and fails. bench/compare_etw_pipeline.sh sets the rate beside that of
// SQLite alone storing the same rows in the same batches (sqlite_batch_anchor_benchmark).
//
// Arguments: the number of events, and the interval of the collections' passes. At 50 ms the
// collections store while the emitters write, in batches as large as a pass finds; at the
// service's 10 s no regular pass comes before the stop, whose last pass stores everything in
// full batches.
//
// The program is its own emitter: "etw_pipeline_benchmark --emit FIRST COUNT" writes the events.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/temporary_root.h"
#include "db/activitylogdb.h"
#include "etw/etw_consumerdatadispatcher.h"
#include "etw/etw_consumerdatadispatcher_appdomainstatistics.h"
#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "etw/etw_consumerdatadispatcher_userinteractiondata.h"
#include "platform/trace/provider.h"
#include "utils/paths.h"

extern char** environ;

namespace {

using NorvakNetworkTrackingService::ActivityLogDB;
using Platform::Guid;
using Platform::Trace::EventFields;

constexpr int kEmitters = 4;

constexpr Guid kIntelligenceProvider{
    0x92587f55, 0x35b8, 0x44a6, {0x8a, 0x38, 0xef, 0xb7, 0xa4, 0x93, 0x21, 0xf4}};
constexpr Guid kAppDomainProvider{
    0x02546db8, 0x2797, 0x47e1, {0x85, 0x61, 0xc7, 0x91, 0xcd, 0xca, 0xbd, 0xb0}};
constexpr Guid kUserInteractionProvider{
    0x930d46cb, 0x453d, 0x43a4, {0x91, 0x02, 0x4e, 0x15, 0x4c, 0x9b, 0xea, 0xbc}};

// The events of the emitter processes, in turn to the three collections, each much like the
// rows of db_insert_benchmark.
int Emit(long first, long count) {
    // Registered as a sibling program registers them: the enabled sessions are followed by the
    // provider's watcher instead of being read for each event.
    const auto intelligence = Platform::Trace::Provider::Register(kIntelligenceProvider, "Bench");
    const auto appDomain = Platform::Trace::Provider::Register(kAppDomainProvider, "Bench");
    const auto userInteraction =
        Platform::Trace::Provider::Register(kUserInteractionProvider, "Bench");
    if (!intelligence || !appDomain || !userInteraction)
        return 1;
    const Platform::Trace::EventDescriptor descriptor;
    for (long number = first; number < first + count; ++number) {
        const auto value = static_cast<std::int32_t>(number);
        Platform::Error status = Platform::Error::Success;
        switch (number % 3) {
            case 0:
                status = intelligence->Write(descriptor, EventFields()
                                                             .Int32("EventType", 120)
                                                             .Int32("EventCategory", 1)
                                                             .Int32("EventToClear", 7)
                                                             .Int32("signal", -60)
                                                             .UnicodeString("ssid", L"O'Hara")
                                                             .UInt32("channel", 11));
                break;
            case 1:
                status = appDomain->Write(descriptor,
                                          EventFields()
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
                status =
                    userInteraction->Write(descriptor, EventFields()
                                                           .Int32("EventType", 30)
                                                           .UnicodeString("AssemblyVersion", L"1.4")
                                                           .Int32("SourceLocation", 3)
                                                           .Int32("Event", 12)
                                                           .UnicodeString("OldValue", L"Off")
                                                           .UnicodeString("NewValue", L"On")
                                                           .Int32("EventSpecific1", 1));
                break;
        }
        if (status != Platform::Error::Success)
            return 1;
    }
    return 0;
}

pid_t SpawnEmitter(long first, long count) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string mode = "--emit";
    std::string firstText = std::to_string(first);
    std::string countText = std::to_string(count);
    char* argv[] = {self.data(), mode.data(), firstText.data(), countText.data(), nullptr};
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

// The rows of the three collections' tables that keep every event, in the emitters' turn
// (intelligence, app domain, user interaction): the upload table for the intelligence events,
// since the UX table is pruned. Nothing when the database could not be read.
std::optional<std::array<std::int64_t, 3>> CountRows() {
    const std::string file =
        *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"ActivityLog.db"));
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    if (opened != SQLITE_OK)
        return std::nullopt;
    std::array<std::int64_t, 3> rows{};
    const auto read = [](void* counts, int columns, char** values, char**) {
        for (int i = 0; i < columns; ++i)
            (*static_cast<std::array<std::int64_t, 3>*>(counts))[i] = std::stoll(values[i]);
        return 0;
    };
    const char* query =
        "select (select count(*) from IntelligenceEvents_Upload), (select count(*) from "
        "AppDomainStatistics), (select count(*) from UserInteractions)";
    if (sqlite3_exec(connection.get(), query, read, &rows, nullptr) != SQLITE_OK)
        return std::nullopt;
    return rows;
}

// "stored/emitted" for each collection, the rows of CountRows against the events written.
std::string RowsAgainstEvents(const std::array<std::int64_t, 3>& rows, long events) {
    std::string text;
    for (long kind = 0; kind < 3; ++kind) {
        const long emitted = (events - kind + 2) / 3;  // numbers below events that are kind mod 3
        text += (kind > 0 ? " " : "") + std::to_string(rows[kind]) + "/" + std::to_string(emitted);
    }
    return text;
}

void BM_EventsToRows(benchmark::State& state) {
    const long events = state.range(0);
    const auto passIntervalMs = static_cast<std::int32_t>(state.range(1));
    double serviceCpu = 0;
    double emitterCpu = 0;
    std::int64_t stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bench::TemporaryRoot root;
        std::filesystem::create_directories(
            *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"")));
        auto db = std::make_shared<ActivityLogDB>();
        if (!db->OpenDatabase(L"2.1.1024", ActivityLogDB::kDefaultMaxRowsIntelligenceUX,
                              ActivityLogDB::kDefaultRowsToPruneIntelligenceUX) ||
            !db->CreateTables()) {
            state.SkipWithError("database could not be created");
            return;
        }
        db->SetIntelligenceUploadEnabled(true);
        auto intelligence =
            std::make_unique<NorvakNetworkTrackingService::IntelligenceEventsSession>(
                passIntervalMs);
        auto appDomain = std::make_unique<NorvakNetworkTrackingService::AppDomainStatisticsSession>(
            passIntervalMs);
        auto userInteraction =
            std::make_unique<NorvakNetworkTrackingService::UserInteractionSession>(passIntervalMs);
        intelligence->SetDatabase(db);
        appDomain->SetDatabase(db);
        userInteraction->SetDatabase(db);
        intelligence->Start();
        appDomain->Start();
        userInteraction->Start();
        const double serviceBefore = CpuSeconds(RUSAGE_SELF);
        const double emittersBefore = CpuSeconds(RUSAGE_CHILDREN);
        state.ResumeTiming();

        std::vector<pid_t> emitters;
        for (int i = 0; i < kEmitters; ++i)
            emitters.push_back(SpawnEmitter(i * events / kEmitters, events / kEmitters));
        bool emitted = true;
        for (const pid_t pid : emitters) {
            int status = 0;
            emitted = emitted && pid > 0 && ::waitpid(pid, &status, 0) == pid &&
                      WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        // The stops' last passes store whatever the regular passes have not reached yet.
        userInteraction->Stop();
        appDomain->Stop();
        intelligence->Stop();

        state.PauseTiming();
        serviceCpu += CpuSeconds(RUSAGE_SELF) - serviceBefore;
        emitterCpu += CpuSeconds(RUSAGE_CHILDREN) - emittersBefore;
        const auto rows = CountRows();
        if (!emitted) {
            state.SkipWithError("an emitter failed");
            return;
        }
        if (!rows) {
            state.SkipWithError("the database could not be read");
            return;
        }
        const std::int64_t storedRows = (*rows)[0] + (*rows)[1] + (*rows)[2];
        stored += storedRows;
        if (storedRows != events) {
            const std::string invalid = "invalid run: " + std::to_string(storedRows) +
                                        " rows for " + std::to_string(events) +
                                        " events (rows per event " +
                                        std::to_string(static_cast<double>(storedRows) / events) +
                                        "; intelligence, app domain, user interaction: " +
                                        RowsAgainstEvents(*rows, events) + ")";
            std::cerr << invalid << std::endl;
            state.SkipWithError(invalid.c_str());
            return;
        }
        userInteraction.reset();
        appDomain.reset();
        intelligence.reset();
        state.ResumeTiming();
    }
    const double total = static_cast<double>(events * state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.counters["service_cpu_us_per_event"] = serviceCpu / total * 1e6;
    state.counters["emitter_cpu_us_per_event"] = emitterCpu / total * 1e6;
    state.counters["rows_per_event"] = static_cast<double>(stored) / total;
}
BENCHMARK(BM_EventsToRows)
    ->ArgNames({"events", "pass_ms"})
    ->Args({12000, 50})
    ->Args({30000, 50})
    ->Args({30000, NorvakNetworkTrackingService::ETW_ConsumerDataDispatcher::kConsumerIntervalMs})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--emit") == 0)
        return Emit(std::strtol(argv[2], nullptr, 10), std::strtol(argv[3], nullptr, 10));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
