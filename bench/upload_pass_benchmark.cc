// Cost of an upload pass that finds no file: UploadFilesAndReport on an empty activity-log
// directory looks for every slot of 5 tables at 5 retry levels, 100 slots each (2,500 existence
// checks), and sends nothing. Beside it, what the pass is made of: the 2,500 checks through
// Utils::FileExists on paths built beforehand, the same checks as bare stat() calls (the
// floor: the kernel's path look-up), and the 25 activity-log paths the pass asks the registry
// for. Counters give the time per check.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/refusing_client.h"
#include "bench/temporary_root.h"
#include "upload/activitylogdbuploader.h"
#include "upload/export_file_names.h"
#include "upload/upload_tables.h"
#include "utils/files.h"
#include "utils/paths.h"

namespace {

using NorvakNetworkTrackingService::ActivityLogDBUploader;
using NorvakNetworkTrackingService::ExportFileSlots;
using NorvakNetworkTrackingService::kUploadTables;

constexpr int kLevels = 5;  // level 0 and 4 retry levels
constexpr int kSlots = 100;
constexpr int kChecks = kLevels * static_cast<int>(kUploadTables.size()) * kSlots;

// The slot-zero path of every table at every level, as the pass asks for them.
std::vector<std::wstring> SlotZeroPaths() {
    std::vector<std::wstring> paths;
    for (int level = kLevels - 1; level >= 0; --level) {
        for (const auto& table : kUploadTables)
            paths.push_back(Utils::GetActivityLogFilePath(
                std::wstring(static_cast<std::size_t>(level), L'_') + table.baseFileName));
    }
    return paths;
}

// Every path the pass checks.
std::vector<std::wstring> CheckedPaths() {
    std::vector<std::wstring> paths;
    for (const std::wstring& slotZero : SlotZeroPaths()) {
        const ExportFileSlots slots(slotZero);
        for (int slot = 0; slot < kSlots; ++slot)
            paths.push_back(slots.SlotPath(slot));
    }
    return paths;
}

// A machine root with an empty activity-log directory.
class EmptyDirectory {
  public:
    EmptyDirectory() {
        std::filesystem::create_directories(
            *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"")));
    }

  private:
    Bench::TemporaryRoot root_;
};

void PerCheck(benchmark::State& state) {
    state.counters["per_check"] = benchmark::Counter(
        kChecks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EmptyUploadPass(benchmark::State& state) {
    EmptyDirectory directory;
    const auto client = std::make_shared<Bench::RefusingClient>();
    ActivityLogDBUploader uploader(L"2.1.1024", nullptr, 604800, 1, kSlots, kLevels - 1, client);
    uploader.UploadFilesAndReport();  // the first pass also records the time of the first upload
    for (auto _ : state)
        uploader.UploadFilesAndReport();
    if (client->Requests() != 0)
        state.SkipWithError("a pass without files sent a request");
    PerCheck(state);
}
BENCHMARK(BM_EmptyUploadPass)->Unit(benchmark::kMicrosecond);

void BM_FileExists(benchmark::State& state) {
    EmptyDirectory directory;
    const std::vector<std::wstring> paths = CheckedPaths();
    for (auto _ : state) {
        for (const std::wstring& path : paths)
            benchmark::DoNotOptimize(Utils::FileExists(path));
    }
    PerCheck(state);
}
BENCHMARK(BM_FileExists)->Unit(benchmark::kMicrosecond);

void BM_Stat(benchmark::State& state) {
    EmptyDirectory directory;
    std::vector<std::string> paths;
    for (const std::wstring& path : CheckedPaths())
        paths.push_back(Utils::ToFileSystemPath(path)->string());
    for (auto _ : state) {
        for (const std::string& path : paths) {
            struct stat info {};
            benchmark::DoNotOptimize(::stat(path.c_str(), &info));
        }
    }
    PerCheck(state);
}
BENCHMARK(BM_Stat)->Unit(benchmark::kMicrosecond);

void BM_ActivityLogPaths(benchmark::State& state) {
    EmptyDirectory directory;
    for (auto _ : state)
        benchmark::DoNotOptimize(SlotZeroPaths());
}
BENCHMARK(BM_ActivityLogPaths)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
