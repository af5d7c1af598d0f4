// Cost of the registry operations the service performs: a settings read opens and parses the
// hive each time, and a write replaces the hive file atomically. Runs under a temporary machine
// root holding a hive of realistic size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/temporary_root.h"
#include "platform/registry/registry.h"
#include "utils/registry.h"

namespace {

namespace Registry = Platform::Registry;

const std::wstring kKey =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG";

using Bench::TemporaryRoot;

void FillHive(int values) {
    for (int i = 0; i < values; ++i) {
        Utils::WriteRegistryString(Registry::Root::LocalMachine,
                                   L"SOFTWARE\\Bench\\Key" + std::to_wstring(i % 20),
                                   L"Value" + std::to_wstring(i), L"some text of a setting");
    }
    Utils::WriteRegistryQWORD(Registry::Root::LocalMachine, kKey, L"UTCTimeFirstUpload", 0);
}

void BM_ReadRegistryDWORD(benchmark::State& state) {
    TemporaryRoot root;
    FillHive(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Utils::ReadRegistryDWORD(Registry::Root::LocalMachine, kKey,
                                                          L"SaveAndUploadIntervalSec", 604800));
    }
}
BENCHMARK(BM_ReadRegistryDWORD)->Arg(10)->Arg(200)->Arg(2000);

void BM_WriteRegistryQWORD(benchmark::State& state) {
    TemporaryRoot root;
    FillHive(static_cast<int>(state.range(0)));
    std::int64_t value = 0;
    for (auto _ : state) {
        Utils::WriteRegistryQWORD(Registry::Root::LocalMachine, kKey, L"UTCTimeFirstUpload",
                                  ++value);
    }
}
BENCHMARK(BM_WriteRegistryQWORD)->Arg(10)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
