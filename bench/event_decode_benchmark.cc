// The consumer's decoding of one event: a checked record's bytes, as a pass finds them in a
// block, into the record the reader hands on and then into the decoded event that the
// dispatchers read, each reused from event to event as a pass reuses them. The 15-field event
// is an app/domain statistics event; the field-count runs show how the cost grows with the
// fields.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pipeline/etw_consumer_helper.h"
#include "platform/trace/consumer.h"
#include "platform/trace/log_format.h"

namespace {

namespace Trace = Platform::Trace;

constexpr Platform::Guid kProvider{
    0x02546db8, 0x2797, 0x47e1, {0x85, 0x61, 0xc7, 0x91, 0xcd, 0xca, 0xbd, 0xb0}};
constexpr std::string_view kProviderName = "Benchmark.AppDomainStatistics";

Trace::EventFields TrafficStatistics() {
    Trace::EventFields fields;
    fields.Int32("EventType", 58)
        .UnicodeString("Name", L"www.example.com")
        .UnicodeString("Description", L"Example domain")
        .UnicodeString("Category", L"Browsing")
        .Int32("Priority", 2)
        .Int64("TimeStart", 1709622489)
        .Int64("TimeEnd", 1709622549)
        .Int64("Up", 123456)
        .Int64("Down", 7654321)
        .Int32("NetworkInterfaceType", 71)
        .UnicodeString("MACAddress", L"00:11:22:33:44:55")
        .UnicodeString("NetworkName", L"Office")
        .UnicodeString("BSSID", L"66:77:88:99:aa:bb")
        .Int32("APScore", 4)
        .UnicodeString("CurrentProfile", L"Office 5 GHz");
    return fields;
}

// An event of `count` fields: text and integer fields taking turns.
Trace::EventFields FieldsOfCount(std::int64_t count) {
    Trace::EventFields fields;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string name = "Field" + std::to_string(i);
        if (i % 2 == 0)
            fields.Int64(name, i);
        else
            fields.UnicodeString(name, L"value of a field");
    }
    return fields;
}

// The record bytes of the event, as a writer stores them.
std::vector<std::uint8_t> RecordBytes(const Trace::EventFields& fields) {
    Trace::EventDescriptor descriptor;
    descriptor.name = "TrafficStatistics";
    const std::size_t length = *Trace::detail::RecordLength(kProviderName, descriptor, fields);
    std::vector<std::uint8_t> bytes(length);
    const Trace::detail::RecordMetadata metadata{kProvider, kProviderName, descriptor, 7,
                                                 Platform::FileTime{133541000000000000}};
    Trace::detail::EncodeRecord(metadata, fields, length, bytes.data());
    return bytes;
}

void DecodeEvents(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    Trace::EventRecord record;
    Utils::ETWConsumerHelper::DecodedEvent event;
    for (auto _ : state) {
        if (!Trace::detail::DecodeRecord(bytes.data(), bytes.size(), record) ||
            !Utils::ETWConsumerHelper::Decode(record, event)) {
            state.SkipWithError("the record does not decode");
            return;
        }
        benchmark::DoNotOptimize(event.properties.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fields"] = static_cast<double>(event.properties.size());
}

void BM_DecodeTrafficStatisticsEvent(benchmark::State& state) {
    DecodeEvents(state, RecordBytes(TrafficStatistics()));
}
BENCHMARK(BM_DecodeTrafficStatisticsEvent);

void BM_DecodeEventOfFields(benchmark::State& state) {
    DecodeEvents(state, RecordBytes(FieldsOfCount(state.range(0))));
}
BENCHMARK(BM_DecodeEventOfFields)->ArgName("fields")->Arg(1)->Arg(15)->Arg(60);

}  // namespace

BENCHMARK_MAIN();
