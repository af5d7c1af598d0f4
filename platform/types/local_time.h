#pragma once

#include <optional>

#include "platform/types/time.h"

// Conversions between UTC and the local time of the machine's current time zone: the zone that
// TZ names (the system's default zone when TZ is unset), re-read on every call so a changed TZ
// takes effect at once. Stateless; any thread (the C library serialises its zone data).
namespace Platform {

// The local calendar fields (dayOfWeek set) of UTC fields; milliseconds are kept. Nothing for
// invalid UTC fields or a local time outside 1601-30827.
std::optional<SystemTime> UtcToLocal(const SystemTime& utc);

// The UTC calendar fields of local fields (dayOfWeek ignored). A local time that occurs twice at
// the end of daylight-saving time, or not at all at its start, is resolved as the C library's
// mktime resolves it. Nothing for invalid fields.
std::optional<SystemTime> LocalToUtc(const SystemTime& local);

}  // namespace Platform
