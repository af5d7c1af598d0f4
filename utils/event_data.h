#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types/guid.h"
#include "platform/types/time.h"
#include "platform/types/variant.h"

// The decoded form in which trace events travel from a consumer to its handler. Plain values;
// distinct objects may be used from any threads.
namespace Utils {

// One decoded property of an event: its name as the event's schema gives it and its value, typed
// by the property's in-type (empty when the in-type has no value form).
struct EventData {
    std::wstring name;
    Platform::Variant value;
};

// An event's top-level properties in schema order.
using EventDataList = std::vector<EventData>;

// Receives one decoded event: the provider's GUID, the opcode (0-255), the timestamp as local
// calendar time to the millisecond, the nanoseconds within the second, and the properties.
using EventHandler = std::function<void(
    const Platform::Guid& providerId, long opcode, const Platform::SystemTime& localTime,
    std::uint64_t nanoseconds, const EventDataList& properties)>;

}  // namespace Utils
