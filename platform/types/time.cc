/*
 * Converts tick counts to and from calendar fields and Unix seconds, and reads the system clock.
 * Calendar work goes through a day number relative to 1970-01-01: DaysFromCivil and CivilFromDays
 * are inverses of each other, and kDaysFrom1601To1970 shifts between that origin and the 1601
 * origin of the ticks. The time of day is split off by plain division, as every day here has
 * 86,400 seconds. Input outside the supported range is refused before the arithmetic that could
 * wrap.
 */
#include "platform/types/time.h"

#include <ctime>
#include <limits>

namespace Platform {
namespace {

constexpr std::uint64_t kTicksPerDay = FileTime::kTicksPerSecond * 86'400;
constexpr std::uint64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before. That puts
    // the leap day at the end of the year, where it shifts no later month.
    year -= month <= 2;
    // An era is 400 years, after which the calendar repeats. The -399 makes the division round
    // down for negative years too.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146,097 days; 719,468 is the distance from 0000-03-01 to 1970-01-01.
    return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

// 134,774 days; DaysFromCivil gives the negative of it, as 1601 lies before its origin.
constexpr std::int64_t kDaysFrom1601To1970 = -DaysFromCivil(1601, 1, 1);

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Undoes DaysFromCivil step by step, so the constants and the March-based year must stay the same
// in both.
constexpr CivilDate CivilFromDays(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
    // Takes out the leap days before dividing by 365. The last term keeps day 146,096, the final
    // day of an era, in year 399 instead of starting year 400.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Month indices 10 and 11 are January and February; the year below gets its one back for them.
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return {year, month, day};
}

bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Requires month 1-12, since it indexes the table with month - 1; ToFileTime tests the month
// before it calls this.
unsigned DaysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<SystemTime> ToSystemTime(FileTime time) {
    if (time.ticks > kMaxTicks)
        return std::nullopt;
    const auto daysSince1601 = static_cast<std::int64_t>(time.ticks / kTicksPerDay);
    const std::uint64_t ticksOfDay = time.ticks % kTicksPerDay;
    const CivilDate date = CivilFromDays(daysSince1601 - kDaysFrom1601To1970);
    const std::uint64_t millisecondsOfDay = ticksOfDay / FileTime::kTicksPerMillisecond;
    SystemTime fields;
    fields.year = static_cast<std::uint16_t>(date.year);
    fields.month = static_cast<std::uint16_t>(date.month);
    fields.day = static_cast<std::uint16_t>(date.day);
    // 1601-01-01 was a Monday.
    fields.dayOfWeek = static_cast<std::uint16_t>((daysSince1601 + 1) % 7);
    fields.hour = static_cast<std::uint16_t>(millisecondsOfDay / 3'600'000);
    fields.minute = static_cast<std::uint16_t>(millisecondsOfDay / 60'000 % 60);
    fields.second = static_cast<std::uint16_t>(millisecondsOfDay / 1000 % 60);
    fields.milliseconds = static_cast<std::uint16_t>(millisecondsOfDay % 1000);
    return fields;
}

std::optional<FileTime> ToFileTime(const SystemTime& utc) {
    if (utc.year < 1601 || utc.year > 30827 || utc.month < 1 || utc.month > 12 || utc.day < 1 ||
        utc.day > DaysInMonth(utc.year, utc.month) || utc.hour > 23 || utc.minute > 59 ||
        utc.second > 59 || utc.milliseconds > 999)
        return std::nullopt;
    // Years from 1601 on make the sum zero or more, so the cast cannot wrap, and the last accepted
    // year keeps the product below kMaxTicks.
    const auto days = static_cast<std::uint64_t>(DaysFromCivil(utc.year, utc.month, utc.day) +
                                                 kDaysFrom1601To1970);
    const std::uint64_t milliseconds =
        ((utc.hour * 60ull + utc.minute) * 60 + utc.second) * 1000 + utc.milliseconds;
    return FileTime{days * kTicksPerDay + milliseconds * FileTime::kTicksPerMillisecond};
}

std::int64_t ToUnixSeconds(FileTime time) {
    // Divides before subtracting the epoch, so the unsigned division rounds down for times before
    // 1970 as well: one tick before the epoch gives -1, not 0.
    const auto seconds = static_cast<std::int64_t>(time.ticks / FileTime::kTicksPerSecond);
    return seconds -
           static_cast<std::int64_t>(FileTime::kUnixEpochTicks / FileTime::kTicksPerSecond);
}

std::optional<FileTime> FromUnixSeconds(std::int64_t seconds) {
    constexpr auto kEpochSeconds =
        static_cast<std::int64_t>(FileTime::kUnixEpochTicks / FileTime::kTicksPerSecond);
    constexpr auto kMaxSeconds = static_cast<std::int64_t>(kMaxTicks / FileTime::kTicksPerSecond);
    // The limits are shifted instead of the input, so a value near either end of int64 cannot
    // overflow in the test.
    if (seconds < -kEpochSeconds || seconds > kMaxSeconds - kEpochSeconds)
        return std::nullopt;
    return FileTime{static_cast<std::uint64_t>(seconds + kEpochSeconds) *
                    FileTime::kTicksPerSecond};
}

FileTime CurrentFileTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A tick is 100 nanoseconds, hence the division of tv_nsec.
    const std::int64_t ticks = static_cast<std::int64_t>(FileTime::kUnixEpochTicks) +
                               static_cast<std::int64_t>(now.tv_sec) * 10'000'000 +
                               now.tv_nsec / 100;
    return FileTime{static_cast<std::uint64_t>(ticks)};
}

}  // namespace Platform
