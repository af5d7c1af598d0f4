#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/types/time.h"

// Conversions between UTC and the local time of the machine's current time zone: the zone that
// TZ names (the system's default zone when TZ is unset). A changed TZ takes effect at the next
// call (a conversion looks for TZ in the environment only when setenv, putenv or unsetenv
// changed it); a replaced system zone file within a second. Any thread: each thread keeps the
// offsets of the hours it converted until the zone data are loaded again, so a conversion takes
// no lock unless the zone is due for a look.
namespace Platform {

// Brings the C library's zone data up to date for localtime_r, reading TZ from the environment:
// at once when TZ changed, else at most once a second, so that a conversion does not check the
// zone file every time.
void RefreshTimeZone();

// Calendar fields without the range limits of SystemTime: a proleptic Gregorian year (0 is
// 1 BC), month 1-12, day of the week 0 (Sunday) to 6.
struct CalendarFields {
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int dayOfWeek = 0;
};

// The local calendar fields of seconds since 1970-01-01 UTC, as localtime_r gives them; nothing
// where localtime_r fails.
std::optional<CalendarFields> UnixSecondsToLocal(std::int64_t seconds);

// The local calendar fields (dayOfWeek set) of UTC fields; milliseconds are kept. Nothing for
// invalid UTC fields or a local time outside 1601-30827.
std::optional<SystemTime> UtcToLocal(const SystemTime& utc);

// The UTC calendar fields of local fields (dayOfWeek ignored), resolved as
// LocalFieldsToUnixSeconds resolves them. Nothing for invalid fields.
std::optional<SystemTime> LocalToUtc(const SystemTime& local);

// Seconds since 1970 of local calendar fields (tm_isdst and out-of-range fields as mktime with
// tm_isdst -1 takes them): a time that occurs twice at the end of daylight-saving time is its
// first occurrence, a time skipped at its start reads with the offset in force before the
// change. Unlike mktime it does not check the zone file at every call. Nothing when the time is
// out of range.
std::optional<std::int64_t> LocalFieldsToUnixSeconds(const std::tm& fields);

}  // namespace Platform
