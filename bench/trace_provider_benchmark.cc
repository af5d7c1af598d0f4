// Cost of the trace provider's two paths: a disabled event, which must cost only the level
// comparison, and an enabled five-field event written into one session's log file with its
// fields built per event, as an emitter builds them, measured beside a write(2) of the same
// number of bytes to an ordinary file in the same directory (run with TMPDIR on each file system
// to compare). The parts are measured on their own too: building the fields, and writing fields
// built once. Runs under a temporary machine root.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/temporary_root.h"
#include "platform/trace/log_format.h"
#include "platform/trace/provider.h"
#include "platform/trace/session.h"

namespace {

namespace Trace = Platform::Trace;

const Platform::Guid kProvider{
    0x5c0ffee5, 0x3333, 0x4444, {0x85, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
constexpr std::uint64_t kMaximumFileBytes = 10ull * 1024 * 1024;

using Bench::TemporaryRoot;

Trace::EventDescriptor Descriptor() {
    Trace::EventDescriptor descriptor;
    descriptor.name = "DiagnosticTracing";
    descriptor.level = Trace::kLevelInformation;
    return descriptor;
}

// The emitter's own values; reading them (a clock, counters) is not part of building the fields.
const Platform::FileTime kStartTime = Platform::CurrentFileTime();

Trace::EventFields FiveFields() {
    return Trace::EventFields()
        .Int32("EventType", 58)
        .UnicodeString("Name", L"example.com")
        .UInt64("BytesSent", 123456789)
        .GuidField("InterfaceId", kProvider)
        .FileTimeField("StartTime", kStartTime);
}

void DisabledEvent(benchmark::State& state) {
    TemporaryRoot root;
    const auto provider = Trace::Provider::Register(kProvider, "BenchProvider");
    const Trace::EventDescriptor descriptor = Descriptor();
    const Trace::EventFields fields = FiveFields();
    for (auto _ : state) {
        if (provider->IsEnabled(descriptor.level))
            benchmark::DoNotOptimize(provider->Write(descriptor, fields));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DisabledEvent);

// A session enabling the provider, with its log file in the temporary root.
class BenchSession {
  public:
    explicit BenchSession(const TemporaryRoot& root) {
        Trace::SessionSettings settings;
        settings.logFilePath = (root.Path() / "bench.log").wstring();
        settings.maximumFileSizeMb = kMaximumFileBytes / (1024 * 1024);
        Trace::SessionHandle handle = 0;
        started_ = Trace::StartSession(L"Bench", settings, handle) == Platform::Error::Success &&
                   Trace::EnableProvider(handle, {kProvider, 0, 0, 0}) == Platform::Error::Success;
    }
    ~BenchSession() { Trace::StopSession(L"Bench"); }
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    bool Started() const { return started_; }

  private:
    bool started_ = false;
};

void EnabledEventIntoOneSession(benchmark::State& state) {
    TemporaryRoot root;
    const BenchSession session(root);
    if (!session.Started()) {
        state.SkipWithError("session could not be started");
        return;
    }
    const auto provider = Trace::Provider::Register(kProvider, "BenchProvider");
    const Trace::EventDescriptor descriptor = Descriptor();
    for (auto _ : state) {
        if (provider->IsEnabled(descriptor.level) &&
            provider->Write(descriptor, FiveFields()) != Platform::Error::Success) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EnabledEventIntoOneSession);

void EnabledEventWithFieldsBuiltOnce(benchmark::State& state) {
    TemporaryRoot root;
    const BenchSession session(root);
    if (!session.Started()) {
        state.SkipWithError("session could not be started");
        return;
    }
    const auto provider = Trace::Provider::Register(kProvider, "BenchProvider");
    const Trace::EventDescriptor descriptor = Descriptor();
    const Trace::EventFields fields = FiveFields();
    for (auto _ : state) {
        if (provider->IsEnabled(descriptor.level) &&
            provider->Write(descriptor, fields) != Platform::Error::Success) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EnabledEventWithFieldsBuiltOnce);

void BuildFiveFields(benchmark::State& state) {
    for (auto _ : state) {
        Trace::EventFields fields = FiveFields();
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BuildFiveFields);

void WriteSystemCallOfTheSameBytes(benchmark::State& state) {
    TemporaryRoot root;
    const auto length = Trace::detail::RecordLength("BenchProvider", Descriptor(), FiveFields());
    const std::vector<char> bytes(length.value_or(0), 'x');
    const int fd = ::open((root.Path() / "plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::uint64_t offset = 0;
    for (auto _ : state) {
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            state.SkipWithError("write failed");
            break;
        }
        // Kept within the log file's maximum size, as the circular file is.
        offset += bytes.size();
        if (offset >= kMaximumFileBytes) {
            ::lseek(fd, 0, SEEK_SET);
            offset = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes.size());
    ::close(fd);
}
BENCHMARK(WriteSystemCallOfTheSameBytes);

}  // namespace

BENCHMARK_MAIN();
