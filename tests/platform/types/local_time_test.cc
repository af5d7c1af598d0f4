#include "platform/types/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/support/system_time.h"
#include "tests/support/temp_root.h"

namespace Platform {
namespace {

using TestSupport::SystemTimeOf;

// Local fields with the day of the week that UtcToLocal fills in.
SystemTime WithDay(SystemTime t, int dayOfWeek) {
    t.dayOfWeek = static_cast<std::uint16_t>(dayOfWeek);
    return t;
}

// Central European time written as a POSIX rule, so no zone database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(LocalTime, ConvertsWithTheZoneThatTzNames) {
    const struct {
        const char* zone;
        SystemTime utc;
        SystemTime local;
    } cases[] = {
        {"UTC0", SystemTimeOf(2024, 3, 5, 7, 8, 9, 10),
         WithDay(SystemTimeOf(2024, 3, 5, 7, 8, 9, 10), 2)},
        // An event at 12:00:00.123 UTC on a machine at UTC+2.
        {"XST-2", SystemTimeOf(2024, 3, 5, 12, 0, 0, 123),
         WithDay(SystemTimeOf(2024, 3, 5, 14, 0, 0, 123), 2)},
        // Across midnight and a month end, both ways.
        {"XST-2", SystemTimeOf(2024, 2, 29, 23, 30, 0),
         WithDay(SystemTimeOf(2024, 3, 1, 1, 30, 0), 5)},
        {"XST+5", SystemTimeOf(2024, 1, 1, 2, 0, 0),
         WithDay(SystemTimeOf(2023, 12, 31, 21, 0, 0), 0)},
        // Winter and summer time of one zone.
        {kCentralEurope, SystemTimeOf(2024, 1, 15, 12, 0, 0),
         WithDay(SystemTimeOf(2024, 1, 15, 13, 0, 0), 1)},
        {kCentralEurope, SystemTimeOf(2024, 7, 1, 12, 0, 0),
         WithDay(SystemTimeOf(2024, 7, 1, 14, 0, 0), 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const TestSupport::ScopedEnvironment tz("TZ", c.zone);
        EXPECT_EQ(UtcToLocal(c.utc), c.local);
        SystemTime utcWithDay = c.utc;
        utcWithDay.dayOfWeek = ToSystemTime(*ToFileTime(c.utc))->dayOfWeek;
        EXPECT_EQ(LocalToUtc(c.local), utcWithDay);
    }
}

TEST(LocalTime, ChangedTzTakesEffectAtOnce) {
    const SystemTime utc = SystemTimeOf(2024, 3, 5, 12, 0, 0);
    {
        const TestSupport::ScopedEnvironment tz("TZ", "XST-2");
        EXPECT_EQ(UtcToLocal(utc)->hour, 14);
    }
    const TestSupport::ScopedEnvironment tz("TZ", "XST-3");
    EXPECT_EQ(UtcToLocal(utc)->hour, 15);
}

// Conversions search the environment for TZ only when it changed: every way of changing it, and
// changes of other variables around it, are followed at the next conversion.
TEST(LocalTime, EveryChangeOfTheEnvironmentIsFollowed) {
    const SystemTime utc = SystemTimeOf(2024, 3, 5, 12, 0, 0);
    static char putZone[] = "TZ=XST-7";
    constexpr int kSystemZone = -1;
    const struct {
        const char* what;
        void (*change)();
        int hour;
    } steps[] = {
        {"TZ set", [] { ::setenv("TZ", "XST-2", 1); }, 14},
        {"another variable added", [] { ::setenv("NORVAK_TEST_OTHER", "1", 1); }, 14},
        {"TZ changed", [] { ::setenv("TZ", "XST-4", 1); }, 16},
        {"the other variable removed", [] { ::unsetenv("NORVAK_TEST_OTHER"); }, 16},
        {"TZ back to an earlier value", [] { ::setenv("TZ", "XST-2", 1); }, 14},
        {"TZ put", [] { ::putenv(putZone); }, 19},
        {"TZ removed: the system's zone", [] { ::unsetenv("TZ"); }, kSystemZone},
        {"another removed, TZ added",
         [] {
             ::setenv("NORVAK_TEST_OTHER", "1", 1);
             ::unsetenv("NORVAK_TEST_OTHER");
             ::setenv("TZ", "XST-5", 1);
         },
         17},
    };
    const TestSupport::ScopedEnvironment utcByDefault("TZ", "UTC0");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        int hour = step.hour;
        if (hour == kSystemZone) {
            ::tzset();
            const std::time_t instant = 1709640000;  // the same 2024-03-05 12:00:00 UTC
            std::tm local{};
            ASSERT_NE(::localtime_r(&instant, &local), nullptr);
            hour = local.tm_hour;
        }
        EXPECT_EQ(UtcToLocal(utc)->hour, hour);
    }
}

// Zones with daylight-saving changes west and east of UTC, south of the equator with a
// half-hour change, at negative hours of the day, and without changes.
constexpr const char* kZones[] = {
    "EST5EDT,M3.2.0,M11.1.0",           kCentralEurope, "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
    "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "<+0530>-5:30", "UTC0",
};

std::tm LocalFieldsOf(std::time_t instant) {
    std::tm fields{};
    EXPECT_NE(::localtime_r(&instant, &fields), nullptr);
    return fields;
}

// Every ten minutes of a leap year: a local time that occurs once converts back to its instant
// and agrees with mktime; one that occurs twice converts to its first occurrence.
TEST(LocalTime, LocalFieldsConvertBackToTheirInstant) {
    constexpr std::time_t kStart = 1704067200;  // 2024-01-01 00:00:00 UTC
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        const TestSupport::ScopedEnvironment tz("TZ", zone);
        RefreshTimeZone();  // for the test's own localtime_r and mktime
        for (std::time_t instant = kStart; instant < kStart + 366 * 86400; instant += 600) {
            const std::tm fields = LocalFieldsOf(instant);
            const auto seconds = LocalFieldsToUnixSeconds(fields);
            ASSERT_TRUE(seconds) << instant;
            // The same local time an hour or half an hour earlier is the first occurrence.
            std::time_t first = instant;
            for (const std::time_t shift : {1800, 3600}) {
                const std::tm earlier = LocalFieldsOf(instant - shift);
                if (earlier.tm_hour == fields.tm_hour && earlier.tm_min == fields.tm_min &&
                    earlier.tm_mday == fields.tm_mday)
                    first = instant - shift;
            }
            ASSERT_EQ(*seconds, first) << instant;
            if (first == instant) {
                std::tm byMktime = fields;
                byMktime.tm_isdst = -1;
                ASSERT_EQ(*seconds, ::mktime(&byMktime)) << instant;
            }
        }
    }
}

TEST(LocalTime, SkippedLocalTimeReadsWithTheOffsetBeforeTheChange) {
    const struct {
        const char* zone;
        int month, day, hour, minute;
        std::time_t expected;
    } cases[] = {
        // 02:30 on 10 March 2024 does not exist in New York: read as EST, it is 07:30 UTC.
        {"EST5EDT,M3.2.0,M11.1.0", 3, 10, 2, 30, 1710055800},
        // 02:00 on 31 March 2024 does not exist in Berlin: read as CET, it is 01:00 UTC.
        {kCentralEurope, 3, 31, 2, 0, 1711846800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const TestSupport::ScopedEnvironment tz("TZ", c.zone);
        RefreshTimeZone();
        std::tm fields{};
        fields.tm_year = 124;
        fields.tm_mon = c.month - 1;
        fields.tm_mday = c.day;
        fields.tm_hour = c.hour;
        fields.tm_min = c.minute;
        EXPECT_EQ(LocalFieldsToUnixSeconds(fields), c.expected);
        fields.tm_isdst = -1;
        EXPECT_EQ(::mktime(&fields), c.expected);
    }
}

// Out-of-range fields carry over as timegm carries them, in UTC, where the fields are the
// instant's own.
TEST(LocalTime, OutOfRangeFieldsCarryOverAsTimegmCarriesThem) {
    const TestSupport::ScopedEnvironment tz("TZ", "UTC0");
    const struct {
        int year, month, day, hour, minute, second;
    } cases[] = {
        {124, -1, 1, 0, 0, 0},    {124, 12, 1, 0, 0, 0},         {124, 25, 31, 0, 0, 0},
        {124, -13, 1, 0, 0, 0},   {124, 1, 0, 0, 0, 0},          {124, 1, 40, 0, 0, 0},
        {124, 1, -5, 30, 0, 0},   {124, 5, 5, 5, 5, 60},         {124, 5, 5, 0, 0, -1},
        {124, 5, 5, -30, -90, 7}, {-1900 - 5000, 0, 1, 0, 0, 0}, {8100, 11, 31, 23, 59, 59},
        {69, 11, 31, 23, 59, 59},
    };
    for (const auto& c : cases) {
        std::tm fields{};
        fields.tm_year = c.year;
        fields.tm_mon = c.month;
        fields.tm_mday = c.day;
        fields.tm_hour = c.hour;
        fields.tm_min = c.minute;
        fields.tm_sec = c.second;
        std::tm copy = fields;
        SCOPED_TRACE(c.year * 100 + c.month);
        EXPECT_EQ(LocalFieldsToUnixSeconds(fields), ::timegm(&copy));
    }
}

TEST(LocalTime, UtcToLocalKeepsTheYearRange) {
    const struct {
        const char* zone;
        SystemTime utc;
        std::optional<SystemTime> local;
    } cases[] = {
        {"XST-2", SystemTimeOf(1601, 1, 1, 0, 0, 0), WithDay(SystemTimeOf(1601, 1, 1, 2, 0, 0), 1)},
        {"XST+5", SystemTimeOf(1601, 1, 1, 0, 0, 0), std::nullopt},
        {"XST+5", SystemTimeOf(30827, 12, 31, 23, 0, 0),
         WithDay(SystemTimeOf(30827, 12, 31, 18, 0, 0), 5)},
        {"XST-2", SystemTimeOf(30827, 12, 31, 23, 0, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const TestSupport::ScopedEnvironment tz("TZ", c.zone);
        EXPECT_EQ(UtcToLocal(c.utc), c.local);
    }
}

TEST(LocalTime, InvalidFieldsDoNotConvert) {
    const TestSupport::ScopedEnvironment tz("TZ", "UTC0");
    EXPECT_EQ(UtcToLocal(SystemTimeOf(2024, 2, 30, 0, 0, 0)), std::nullopt);
    EXPECT_EQ(LocalToUtc(SystemTimeOf(2024, 13, 1, 0, 0, 0)), std::nullopt);
    EXPECT_EQ(LocalToUtc(SystemTimeOf(2024, 1, 1, 24, 0, 0)), std::nullopt);
}

}  // namespace
}  // namespace Platform
