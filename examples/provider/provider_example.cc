// The smallest sibling program: registers the app/domain statistics provider once and writes a
// few traffic statistics events, each of which the service stores as one row of
// AppDomainStatistics. Build it against the installed provider package (C++20):
//
//   c++ -std=c++20 provider_example.cc $(pkg-config --cflags --libs norvak-trace) -o example
//
// usage: provider_example [COUNT]   (COUNT events, 3 when absent; application names
//                                    example-app-1 ... example-app-COUNT)
//
// Exit status 0 when every event went into a collection's session; 1 when no session takes the
// provider's events (the service is not running, or DataCollection lacks bit 4), so that they
// would be dropped, or when an event could not be written; 2 for bad usage.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/trace/provider.h"

namespace {

// The provider the app/domain statistics collection enables.
constexpr Platform::Guid kAppDomainStatisticsProvider{
    0x02546db8, 0x2797, 0x47e1, {0x85, 0x61, 0xc7, 0x91, 0xcd, 0xca, 0xbd, 0xb0}};
// The only event type that collection stores; it must be the event's first field.
constexpr std::int32_t kTrafficStatisticsEventType = 58;

// One application's traffic over the last minute. Field names are exact and case-sensitive.
Platform::Trace::EventFields TrafficStatistics(int number, std::int64_t nowSeconds) {
    const std::wstring name = L"example-app-" + std::to_wstring(number);
    return Platform::Trace::EventFields()
        .Int32("EventType", kTrafficStatisticsEventType)
        .UnicodeString("Name", name)
        .UnicodeString("Description", L"Example application " + std::to_wstring(number))
        .UnicodeString("Category", L"Tools")
        .Int32("Priority", 1)
        .Int64("TimeStart", nowSeconds - 60)  // seconds since 1970, not milliseconds
        .Int64("TimeEnd", nowSeconds)
        .Int64("Up", 1000 * std::int64_t{number})  // bytes sent
        .Int64("Down", 5000 * std::int64_t{number})
        .Int32("NetworkInterfaceType", 71)
        .UnicodeString("MACAddress", L"00:11:22:33:44:55")
        .UnicodeString("NetworkName", L"Office")
        .UnicodeString("BSSID", L"66:77:88:99:aa:bb")
        .Int32("APScore", 80)
        .UnicodeString("CurrentProfile", L"Balanced");
}

int Usage() {
    std::fputs("usage: provider_example [COUNT]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 3;
    if (argc > 2)
        return Usage();
    if (argc == 2) {
        char* end = nullptr;
        const long parsed = std::strtol(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || parsed < 1 || parsed > 1'000'000)
            return Usage();
        count = static_cast<int>(parsed);
    }

    // Once per process: the provider then follows the sessions as they start and stop.
    const auto provider =
        Platform::Trace::Provider::Register(kAppDomainStatisticsProvider, "ProviderExample");
    if (!provider) {
        std::fputs(
            "the provider could not be registered: the trace sessions directory of "
            "NORVAK_ROOT cannot be created or watched\n",
            stderr);
        return 1;
    }
    Platform::Trace::EventDescriptor descriptor;
    descriptor.name = "TrafficStatistics";
    descriptor.level = Platform::Trace::kLevelInformation;  // the collections take levels 1 to 4
    // Writing succeeds even when nobody listens; say so instead of dropping the events quietly.
    if (!provider->IsEnabled(descriptor.level)) {
        std::fputs(
            "no session takes these events: is the service running, with bit 4 in "
            "DataCollection?\n",
            stderr);
        return 1;
    }

    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    for (int number = 1; number <= count; ++number) {
        const Platform::Error status = provider->Write(descriptor, TrafficStatistics(number, now));
        if (status != Platform::Error::Success) {
            std::fprintf(stderr, "event %d could not be written (status %u)\n", number,
                         static_cast<unsigned>(Platform::ToNumber(status)));
            return 1;
        }
    }
    std::printf("wrote %d events\n", count);
    return 0;
}
