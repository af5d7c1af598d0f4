// A sibling program of one collection for the whole-process tests: writes events numbered from
// FIRST, each carrying its number in the field that becomes the row's number column
// (intelligence: AttrValue1, app/domain statistics: BandwidthUp, user interactions: Location).
//
// usage: numbered_event_emitter COLLECTION FIRST COUNT RATE
//   COLLECTION  intelligence | appdomain | userinteraction
//   COUNT       events to write; 0 writes until SIGTERM or SIGINT
//   RATE        events per second; 0 writes as fast as it can
//
// It registers its provider once, as a busy sibling program does, so it follows sessions that
// start, stop or are taken over while it writes. At the end it prints "written FIRST LAST" and
// one "unsure A B" line per range of numbers written while no session, or not surely a session,
// enabled the provider: only those may be missing from the database. Exit status 1 when an event
// could not be written, 2 for bad usage.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/trace/provider.h"

namespace {

using Platform::Guid;
using Platform::Trace::EventFields;

std::atomic<bool> stopRequested{false};

struct Collection {
    std::string_view name;
    Guid provider;
    std::int32_t eventType;
    // Builds the event of one number.
    EventFields (*fields)(std::int32_t eventType, std::int64_t number);
};

const Collection kCollections[] = {
    {"intelligence",
     {0x92587f55, 0x35b8, 0x44a6, {0x8a, 0x38, 0xef, 0xb7, 0xa4, 0x93, 0x21, 0xf4}},
     1,
     [](std::int32_t type, std::int64_t number) {
         return EventFields()
             .Int32("EventType", type)
             .Int32("Sequence", static_cast<std::int32_t>(number));
     }},
    {"appdomain",
     {0x02546db8, 0x2797, 0x47e1, {0x85, 0x61, 0xc7, 0x91, 0xcd, 0xca, 0xbd, 0xb0}},
     58,
     [](std::int32_t type, std::int64_t number) {
         return EventFields().Int32("EventType", type).Int64("Up", number);
     }},
    {"userinteraction",
     {0x930d46cb, 0x453d, 0x43a4, {0x91, 0x02, 0x4e, 0x15, 0x4c, 0x9b, 0xea, 0xbc}},
     30,
     [](std::int32_t type, std::int64_t number) {
         return EventFields()
             .Int32("EventType", type)
             .Int32("SourceLocation", static_cast<std::int32_t>(number));
     }},
};

const Collection* FindCollection(std::string_view name) {
    for (const auto& collection : kCollections) {
        if (collection.name == name)
            return &collection;
    }
    return nullptr;
}

std::optional<long long> ParseCount(const char* text) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < 0)
        return std::nullopt;
    return value;
}

// Ranges of numbers that may not have reached a session, merged as they come in order.
class UnsureRanges {
  public:
    void Add(long long number) {
        if (!ranges_.empty() && ranges_.back().second + 1 == number) {
            ranges_.back().second = number;
        } else {
            ranges_.emplace_back(number, number);
        }
    }
    void Print() const {
        for (const auto& [first, last] : ranges_)
            std::printf("unsure %lld %lld\n", first, last);
    }

  private:
    std::vector<std::pair<long long, long long>> ranges_;
};

int Usage() {
    std::fputs(
        "usage: numbered_event_emitter intelligence|appdomain|userinteraction FIRST COUNT "
        "RATE\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return Usage();
    const Collection* collection = FindCollection(argv[1]);
    const auto first = ParseCount(argv[2]);
    const auto count = ParseCount(argv[3]);
    const auto rate = ParseCount(argv[4]);
    if (collection == nullptr || !first || !count || !rate)
        return Usage();

    struct sigaction action {};
    action.sa_handler = [](int) { stopRequested.store(true); };
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const auto provider = Platform::Trace::Provider::Register(collection->provider, "Numbered");
    if (!provider) {
        std::fputs("the provider could not be registered\n", stderr);
        return 1;
    }
    const Platform::Trace::EventDescriptor descriptor;
    const auto start = std::chrono::steady_clock::now();
    UnsureRanges unsure;
    long long last = *first - 1;
    for (long long number = *first; *count == 0 || number < *first + *count; ++number) {
        if (stopRequested.load())
            break;
        if (*rate > 0) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds((number - *first) * 1'000'000 / *rate));
        }
        // Enabled before and after the write: the write went into the enabling sessions.
        const bool enabledBefore = provider->IsEnabled(descriptor.level);
        const auto status =
            provider->Write(descriptor, collection->fields(collection->eventType, number));
        if (status != Platform::Error::Success) {
            std::fprintf(stderr, "event %lld could not be written\n", number);
            return 1;
        }
        if (!enabledBefore || !provider->IsEnabled(descriptor.level))
            unsure.Add(number);
        last = number;
    }
    std::printf("written %lld %lld\n", *first, last);
    unsure.Print();
    return 0;
}
