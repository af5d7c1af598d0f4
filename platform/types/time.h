#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace Platform {

// A point in time as 100-nanosecond ticks since 1601-01-01 00:00:00 UTC, the platform's
// timestamp form (event timestamps use it). A plain value; any thread.
struct FileTime {
    std::uint64_t ticks = 0;

    static constexpr std::uint64_t kTicksPerSecond = 10'000'000;
    static constexpr std::uint64_t kTicksPerMillisecond = 10'000;
    // Ticks from 1601-01-01 to 1970-01-01.
    static constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000;

    auto operator<=>(const FileTime&) const = default;
};

// Calendar fields of a point in time, UTC or local as the producer says, to the millisecond.
// month is 1-12, dayOfWeek 0 (Sunday) to 6, day 1-31. A plain value; any thread.
struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;

    bool operator==(const SystemTime&) const = default;
};

// UTC calendar fields of the time, sub-millisecond ticks dropped; nothing beyond the largest
// signed 64-bit tick count (the platform's conversion fails there too).
std::optional<SystemTime> ToSystemTime(FileTime time);

// The time of UTC calendar fields; dayOfWeek is ignored. Nothing for fields out of range
// (year 1601-30827, a day the month does not have, hour 24, ...).
std::optional<FileTime> ToFileTime(const SystemTime& utc);

// Whole seconds since 1970-01-01 UTC, rounded towards the past.
std::int64_t ToUnixSeconds(FileTime time);

// Nothing for seconds before 1601 or beyond the tick range.
std::optional<FileTime> FromUnixSeconds(std::int64_t seconds);

// The system clock now.
FileTime CurrentFileTime();

}  // namespace Platform
