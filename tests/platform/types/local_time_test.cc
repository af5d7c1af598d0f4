#include "platform/types/local_time.h"

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace Platform {
namespace {

SystemTime Fields(int year, int month, int day, int hour, int minute, int second,
                  int milliseconds = 0) {
    SystemTime t;
    t.year = static_cast<std::uint16_t>(year);
    t.month = static_cast<std::uint16_t>(month);
    t.day = static_cast<std::uint16_t>(day);
    t.hour = static_cast<std::uint16_t>(hour);
    t.minute = static_cast<std::uint16_t>(minute);
    t.second = static_cast<std::uint16_t>(second);
    t.milliseconds = static_cast<std::uint16_t>(milliseconds);
    return t;
}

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
        {"UTC0", Fields(2024, 3, 5, 7, 8, 9, 10), WithDay(Fields(2024, 3, 5, 7, 8, 9, 10), 2)},
        // An event at 12:00:00.123 UTC on a machine at UTC+2.
        {"XST-2", Fields(2024, 3, 5, 12, 0, 0, 123), WithDay(Fields(2024, 3, 5, 14, 0, 0, 123), 2)},
        // Across midnight and a month end, both ways.
        {"XST-2", Fields(2024, 2, 29, 23, 30, 0), WithDay(Fields(2024, 3, 1, 1, 30, 0), 5)},
        {"XST+5", Fields(2024, 1, 1, 2, 0, 0), WithDay(Fields(2023, 12, 31, 21, 0, 0), 0)},
        // Winter and summer time of one zone.
        {kCentralEurope, Fields(2024, 1, 15, 12, 0, 0), WithDay(Fields(2024, 1, 15, 13, 0, 0), 1)},
        {kCentralEurope, Fields(2024, 7, 1, 12, 0, 0), WithDay(Fields(2024, 7, 1, 14, 0, 0), 1)},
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
    const SystemTime utc = Fields(2024, 3, 5, 12, 0, 0);
    {
        const TestSupport::ScopedEnvironment tz("TZ", "XST-2");
        EXPECT_EQ(UtcToLocal(utc)->hour, 14);
    }
    const TestSupport::ScopedEnvironment tz("TZ", "XST-3");
    EXPECT_EQ(UtcToLocal(utc)->hour, 15);
}

TEST(LocalTime, InvalidFieldsDoNotConvert) {
    const TestSupport::ScopedEnvironment tz("TZ", "UTC0");
    EXPECT_EQ(UtcToLocal(Fields(2024, 2, 30, 0, 0, 0)), std::nullopt);
    EXPECT_EQ(LocalToUtc(Fields(2024, 13, 1, 0, 0, 0)), std::nullopt);
    EXPECT_EQ(LocalToUtc(Fields(2024, 1, 1, 24, 0, 0)), std::nullopt);
}

}  // namespace
}  // namespace Platform
