/*
 * Checks the conversions between 100-nanosecond tick counts, UTC calendar fields and Unix seconds.
 * Known instants go through the calendar conversion in both directions, then the edges are probed,
 * where a conversion gives an empty optional. The tests share no state. The last one places the
 * current time between two readings of the system clock.
 */
#include "platform/types/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include "tests/support/system_time.h"

namespace Platform {
namespace {

using TestSupport::SystemTimeOf;

constexpr std::uint64_t kSecond = FileTime::kTicksPerSecond;

TEST(FileTime, ConvertsToAndFromUtcCalendarFields) {
    // Part seconds are added as ticks, 10'000 to the millisecond, so 7'890'000 ticks are the 789
    // ms of the leap-day row.
    const struct {
        std::uint64_t ticks;
        SystemTime fields;
    } cases[] = {
        {0, SystemTimeOf(1601, 1, 1, 0, 0, 0, 0, /*Monday*/ 1)},
        {FileTime::kUnixEpochTicks, SystemTimeOf(1970, 1, 1, 0, 0, 0, 0, /*Thursday*/ 4)},
        // 2024-02-29 12:34:56.789 UTC, a leap day (Unix time 1709210096).
        {FileTime::kUnixEpochTicks + 1709210096 * kSecond + 7'890'000,
         SystemTimeOf(2024, 2, 29, 12, 34, 56, 789, /*Thursday*/ 4)},
        // 2000-03-01 (Unix time 951868800), after a leap day of a year divisible by 400.
        {FileTime::kUnixEpochTicks + 951868800 * kSecond, SystemTimeOf(2000, 3, 1, 0, 0, 0, 0, 3)},
        // 2099-12-31 23:59:59.999 (Unix time 4102444799).
        {FileTime::kUnixEpochTicks + 4102444799 * kSecond + 9'990'000,
         SystemTimeOf(2099, 12, 31, 23, 59, 59, 999, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(ToSystemTime(FileTime{c.ticks}), c.fields);
        EXPECT_EQ(ToFileTime(c.fields), FileTime{c.ticks});
    }
}

TEST(FileTime, SubMillisecondTicksAreDroppedAndTheTopHalfIsRejected) {
    EXPECT_EQ(ToSystemTime(FileTime{9'999})->milliseconds, 0);
    EXPECT_EQ(ToSystemTime(FileTime{10'000})->milliseconds, 1);
    // The largest count with its top bit clear still converts; one tick more is refused below.
    const auto last = ToSystemTime(FileTime{0x7FFF'FFFF'FFFF'FFFF});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->year, 30828);
    EXPECT_EQ(last->month, 9);
    EXPECT_EQ(last->day, 14);
    EXPECT_EQ(ToSystemTime(FileTime{0x8000'0000'0000'0000}), std::nullopt);
}

TEST(FileTime, FieldsOutOfRangeDoNotConvert) {
    // Each entry breaks one limit. The year 30828 is refused here although the other direction can
    // yield dates in it, so the last stretch of tick values does not make a round trip.
    for (const SystemTime& bad : {
             SystemTimeOf(1600, 12, 31),
             SystemTimeOf(30828, 1, 1),
             SystemTimeOf(2024, 0, 1),
             SystemTimeOf(2024, 13, 1),
             SystemTimeOf(2024, 1, 0),
             SystemTimeOf(2024, 1, 32),
             SystemTimeOf(2023, 2, 29),
             SystemTimeOf(2024, 2, 30),
             SystemTimeOf(1900, 2, 29),
             SystemTimeOf(2024, 4, 31),
             SystemTimeOf(2024, 1, 1, 24),
             SystemTimeOf(2024, 1, 1, 0, 60),
             SystemTimeOf(2024, 1, 1, 0, 0, 60),
             SystemTimeOf(2024, 1, 1, 0, 0, 0, 1000),
         }) {
        SCOPED_TRACE(std::to_string(bad.year) + "-" + std::to_string(bad.month) + "-" +
                     std::to_string(bad.day));
        EXPECT_EQ(ToFileTime(bad), std::nullopt);
    }
    // 2000 is divisible by 400 and has a leap day, unlike 1900 in the list above.
    EXPECT_TRUE(ToFileTime(SystemTimeOf(2000, 2, 29)));
    // The day of the week is an output only.
    EXPECT_EQ(ToFileTime(SystemTimeOf(1970, 1, 1, 0, 0, 0, 0, 6)),
              FileTime{FileTime::kUnixEpochTicks});
}

TEST(FileTime, UnixSeconds) {
    EXPECT_EQ(FromUnixSeconds(0), FileTime{FileTime::kUnixEpochTicks});
    EXPECT_EQ(FromUnixSeconds(-11644473600), FileTime{0});
    // One second before 1601 would need a negative tick count.
    EXPECT_EQ(FromUnixSeconds(-11644473601), std::nullopt);
    EXPECT_EQ(ToUnixSeconds(FileTime{0}), -11644473600);
    EXPECT_EQ(ToUnixSeconds(FileTime{FileTime::kUnixEpochTicks + 15'000'000}), 1);
    // Rounding goes down, not towards zero: one tick before 1970 is second -1, while plain integer
    // division would give 0.
    EXPECT_EQ(ToUnixSeconds(FileTime{FileTime::kUnixEpochTicks - 1}), -1);
    EXPECT_EQ(ToUnixSeconds(*FromUnixSeconds(1709210096)), 1709210096);
}

TEST(FileTime, CurrentTimeFollowsTheSystemClock) {
    const auto before = std::chrono::system_clock::now();
    const FileTime now = CurrentFileTime();
    const auto after = std::chrono::system_clock::now();
    const auto seconds = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    // Both bounds are inclusive because all three readings may fall within the same whole second.
    EXPECT_GE(ToUnixSeconds(now), seconds(before));
    EXPECT_LE(ToUnixSeconds(now), seconds(after));
}

}  // namespace
}  // namespace Platform
