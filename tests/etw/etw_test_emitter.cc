// A sibling program under load: writes COUNT events numbered from FIRST, spread in turn over the
// intelligence, app/domain statistics and user-interaction providers, each carrying its number.
// usage: etw_test_emitter FIRST COUNT; exit status 1 when an event could not be written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/trace/provider.h"

namespace {

using Platform::Guid;
using Platform::Trace::EventFields;

// Generates numbered events for the three collections: main walks a range of numbers, and
// WriteNumbered picks the provider from each number's remainder by three and puts the number into
// one property. The provider GUIDs must equal those the collections enable, or the events reach no
// session.
constexpr Guid kIntelligenceProvider{
    0x92587f55, 0x35b8, 0x44a6, {0x8a, 0x38, 0xef, 0xb7, 0xa4, 0x93, 0x21, 0xf4}};
constexpr Guid kAppDomainProvider{
    0x02546db8, 0x2797, 0x47e1, {0x85, 0x61, 0xc7, 0x91, 0xcd, 0xca, 0xbd, 0xb0}};
constexpr Guid kUserInteractionProvider{
    0x930d46cb, 0x453d, 0x43a4, {0x91, 0x02, 0x4e, 0x15, 0x4c, 0x9b, 0xea, 0xbc}};

// Number 4, for example, has remainder 1 and goes out as an app/domain event with Up set to 4.
// EventType comes first in each event because two of the collections require that.
bool WriteNumbered(long number) {
    const auto value = static_cast<std::int32_t>(number);
    Platform::Trace::EventDescriptor descriptor;
    switch (number % 3) {
        case 0:
            return Platform::Trace::WriteEvent(
                       kIntelligenceProvider, "LoadEmitter", descriptor,
                       EventFields().Int32("EventType", 1).Int32("Sequence", value)) ==
                   Platform::Error::Success;
        case 1:
            return Platform::Trace::WriteEvent(
                       kAppDomainProvider, "LoadEmitter", descriptor,
                       EventFields().Int32("EventType", 58).Int64("Up", value)) ==
                   Platform::Error::Success;
        // Takes remainder 2, and also negative remainders, as -1 % 3 is -1 in C++.
        default:
            return Platform::Trace::WriteEvent(
                       kUserInteractionProvider, "LoadEmitter", descriptor,
                       EventFields().Int32("EventType", 30).Int32("SourceLocation", value)) ==
                   Platform::Error::Success;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: etw_test_emitter FIRST COUNT\n", stderr);
        return 2;
    }
    const long first = std::strtol(argv[1], nullptr, 10);
    const long count = std::strtol(argv[2], nullptr, 10);
    // The end is exclusive: FIRST 25000 with COUNT 25000 writes 25000 to 49999, so neighbouring
    // emitters never share a number.
    for (long number = first; number < first + count; ++number) {
        if (!WriteNumbered(number)) {
            std::fprintf(stderr, "event %ld could not be written\n", number);
            return 1;
        }
    }
    return 0;
}
