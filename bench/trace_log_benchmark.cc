// The trace log's costs: appending one enabled five-field event beside a write(2) of the same
// bytes to a file, decoding a full 10 MB log file, and a consumer's pass over a full file that
// holds nothing new or 100 new events.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/trace/consumer.h"
#include "platform/trace/log_file.h"
#include "platform/trace/log_format.h"
#include "platform/trace/read_position.h"

namespace {

namespace Trace = Platform::Trace;

constexpr Platform::Guid kProvider{
    0xF6BE081F, 0x1A24, 0x4515, {0x95, 0xA5, 0x8F, 0xBE, 0x1A, 0xB5, 0x80, 0x03}};
constexpr std::string_view kProviderName = "Benchmark.Provider";
constexpr std::uint64_t kInstance = 42;
constexpr std::uint64_t kTenMegabytes = 10ull * 1024 * 1024;

// A temporary directory, removed with the object.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trace-bench-XXXXXX");
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

Trace::EventFields FiveFields(std::uint32_t i) {
    Trace::EventFields fields;
    fields.Int32("EventType", 58)
        .UnicodeString("Name", L"www.example.com")
        .UInt64("BytesSent", 1000 + i)
        .Boolean("Wireless", true)
        .GuidField("Interface", kProvider);
    return fields;
}

Trace::EventDescriptor Descriptor() {
    Trace::EventDescriptor descriptor;
    descriptor.name = "AppDomainStatistics";
    return descriptor;
}

std::unique_ptr<Trace::LogFileWriter> CreateWriter(const std::filesystem::path& path) {
    Trace::LogFileSettings settings;
    settings.sessionInstance = kInstance;
    settings.sessionName = L"Benchmark";
    settings.blockSizeBytes = 64 * 1024;
    settings.maximumFileSizeBytes = kTenMegabytes;
    settings.circular = true;
    if (Trace::CreateLogFile(path.wstring(), settings) != Platform::Error::Success)
        return nullptr;
    return Trace::LogFileWriter::Open(path.wstring(), kInstance);
}

void BM_AppendFiveFieldEvent(benchmark::State& state) {
    ScratchDirectory directory;
    auto writer = CreateWriter(directory / "append.etl");
    const Trace::EventDescriptor descriptor = Descriptor();
    const Trace::EventFields fields = FiveFields(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(writer->Append(kProvider, kProviderName, descriptor, fields));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendFiveFieldEvent);

// The yardstick: one write(2) of as many bytes as the appended record takes, to a file that is
// rewound every 10 MB (as big as the log file).
void BM_WriteSameBytesToAFile(benchmark::State& state) {
    ScratchDirectory directory;
    const std::size_t length =
        *Trace::detail::RecordLength(kProviderName, Descriptor(), FiveFields(1));
    const std::vector<char> bytes(length, 'x');
    const int fd = ::open((directory / "write.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::uint64_t written = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        written += bytes.size();
        if (written >= kTenMegabytes) {
            state.PauseTiming();
            ::lseek(fd, 0, SEEK_SET);
            written = 0;
            state.ResumeTiming();
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_WriteSameBytesToAFile);

// One pass over a full 10 MB file; with schema set, each event is also decoded the way the
// consumer does it: the schema once, then each property's size and bytes.
void DecodeFullFile(benchmark::State& state, bool schema) {
    ScratchDirectory directory;
    const auto path = directory / "full.etl";
    auto writer = CreateWriter(path);
    const Trace::EventDescriptor descriptor = Descriptor();
    for (std::uint32_t i = 0; i < 3 * kTenMegabytes / 64; ++i)
        writer->Append(kProvider, kProviderName, descriptor, FiveFields(i));
    auto reader = Trace::LogFileReader::Open(path.wstring());
    std::vector<std::uint8_t> buffer(256);
    std::int64_t events = 0;
    Trace::TraceEventInfo info;
    for (auto _ : state) {
        reader->Process(Platform::FileTime{}, [&](const Trace::EventRecord& record) {
            ++events;
            if (!schema || Trace::GetEventInformation(record, info) != Platform::Error::Success)
                return;
            for (const auto& property : info.topLevelProperties) {
                std::uint32_t size = 0;
                if (Trace::GetPropertySize(record, property.name, size) ==
                        Platform::Error::Success &&
                    size <= buffer.size())
                    Trace::GetProperty(record, property.name, buffer.data(), size);
            }
        });
    }
    state.SetItemsProcessed(events);
    state.counters["events_per_pass"] =
        static_cast<double>(events) / static_cast<double>(state.iterations());
}

void BM_DecodeFull10MBFile(benchmark::State& state) {
    DecodeFullFile(state, false);
}
BENCHMARK(BM_DecodeFull10MBFile)->Unit(benchmark::kMillisecond);

void BM_DecodeFull10MBFileWithSchemaAndProperties(benchmark::State& state) {
    DecodeFullFile(state, true);
}
BENCHMARK(BM_DecodeFull10MBFileWithSchemaAndProperties)->Unit(benchmark::kMillisecond);

// A consumer's pass by position over a full 10 MB circular file, run again and again by the same
// reader; `fresh` events are appended before each pass (outside the timing), and the pass takes
// what it delivers, as the consumer does once it has stored them.
void PassOverFullFile(benchmark::State& state, std::uint32_t fresh) {
    ScratchDirectory directory;
    const auto path = directory / "pass.etl";
    auto writer = CreateWriter(path);
    const Trace::EventDescriptor descriptor = Descriptor();
    std::uint32_t appended = 0;
    for (; appended < 3 * kTenMegabytes / 64; ++appended)
        writer->Append(kProvider, kProviderName, descriptor, FiveFields(appended));
    auto reader = Trace::LogFileReader::Open(path.wstring());
    Trace::ReadPosition position;
    const auto outline = [&](const Trace::LogFileReader::PassOutline& found) {
        if (position.Instance() != found.sessionInstance)
            position.Reset(found.sessionInstance);
        if (found.lowestSequence)
            position.TakeAllBelow(*found.lowestSequence);
    };
    std::int64_t delivered = 0;
    const auto take = [&](const Trace::EventRecord& record) {
        position.Take(record.sequence);
        ++delivered;
        return true;
    };
    reader->Process(position, outline, take);  // the first pass checks the whole file
    delivered = 0;
    for (auto _ : state) {
        if (fresh > 0) {
            state.PauseTiming();
            for (std::uint32_t i = 0; i < fresh; ++i, ++appended)
                writer->Append(kProvider, kProviderName, descriptor, FiveFields(appended));
            state.ResumeTiming();
        }
        reader->Process(position, outline, take);
    }
    state.counters["events_per_pass"] =
        static_cast<double>(delivered) / static_cast<double>(state.iterations());
}

// The first pass of a reader just opened over the same full file, which checks every block (and
// is ended at its first event): what a consumer pays at start and after its file is replaced.
void BM_FirstPassFull10MBFile(benchmark::State& state) {
    ScratchDirectory directory;
    const auto path = directory / "first.etl";
    auto writer = CreateWriter(path);
    const Trace::EventDescriptor descriptor = Descriptor();
    for (std::uint32_t i = 0; i < 3 * kTenMegabytes / 64; ++i)
        writer->Append(kProvider, kProviderName, descriptor, FiveFields(i));
    Trace::ReadPosition position;
    std::optional<std::uint64_t> lowest;
    for (auto _ : state) {
        auto reader = Trace::LogFileReader::Open(path.wstring());
        reader->Process(
            position,
            [&](const Trace::LogFileReader::PassOutline& outline) {
                lowest = outline.lowestSequence;
            },
            [](const Trace::EventRecord&) { return false; });
    }
    benchmark::DoNotOptimize(lowest);
}
BENCHMARK(BM_FirstPassFull10MBFile)->Unit(benchmark::kMillisecond);

void BM_PassFull10MBFileNothingNew(benchmark::State& state) {
    PassOverFullFile(state, 0);
}
BENCHMARK(BM_PassFull10MBFileNothingNew)->Unit(benchmark::kMicrosecond);

void BM_PassFull10MBFile100NewEvents(benchmark::State& state) {
    PassOverFullFile(state, 100);
}
BENCHMARK(BM_PassFull10MBFile100NewEvents)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
