// Cost of a trace line: disabled, it must cost only the level comparison; enabled, it formats the
// line and writes one event into a session's log file. Runs under a temporary machine root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/temporary_root.h"
#include "platform/trace/session.h"
#include "utils/etw_provider_helper.h"
#include "utils/trace_log.h"

namespace {

using Bench::TemporaryRoot;

void BM_DisabledTraceLine(benchmark::State& state) {
    int rows = 0;
    for (auto _ : state) {
        TRACE_LINE(Utils::kTraceLevelVerbose, "activitylogdb", L"Inserted %d rows into %ls", rows,
                   L"AppDomainStatistics");
        benchmark::DoNotOptimize(++rows);
    }
}
BENCHMARK(BM_DisabledTraceLine);

void BM_EnabledTraceLine(benchmark::State& state) {
    TemporaryRoot root;
    Utils::ETWProviderHelper helper(Utils::traceProvider);
    if (!helper.Register()) {
        state.SkipWithError("the provider cannot be registered");
        return;
    }
    Platform::Trace::SessionSettings settings;
    settings.sessionGuid = Platform::Guid::NewRandom();
    settings.logFilePath = (root.Path() / "trace.etl").wstring();
    settings.maximumFileSizeMb = 10;
    settings.circular = true;
    Platform::Trace::SessionHandle handle = 0;
    if (Platform::Trace::StartSession(L"TraceLineBenchmark", settings, handle) !=
            Platform::Error::Success ||
        Platform::Trace::EnableProvider(handle, {.providerId = Utils::kTraceProviderGuid}) !=
            Platform::Error::Success) {
        state.SkipWithError("the session cannot be started");
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Utils::traceProvider.enabledLevel.load() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int rows = 0;
    for (auto _ : state) {
        TRACE_LINE(Utils::kTraceLevelVerbose, "activitylogdb", L"Inserted %d rows into %ls", rows,
                   L"AppDomainStatistics");
        ++rows;
    }
    Platform::Trace::StopSession(L"TraceLineBenchmark");
}
BENCHMARK(BM_EnabledTraceLine);

}  // namespace

BENCHMARK_MAIN();
