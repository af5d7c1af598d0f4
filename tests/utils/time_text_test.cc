#include "utils/time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "tests/support/temp_root.h"

namespace Utils {
namespace {

// 2024-03-05 07:08:09 UTC.
constexpr std::int64_t kMorning = 1709622489;

TEST(TimeToText, WritesLocalTimeZeroPadded) {
    const struct {
        const char* zone;
        std::int64_t seconds;
        const wchar_t* text;
    } cases[] = {
        {"UTC0", kMorning, L"2024-03-05 07:08:09"},
        {"UTC0", 0, L"1970-01-01 00:00:00"},
        {"XST-2", kMorning, L"2024-03-05 09:08:09"},
        // Local midnight of a machine at UTC+2.
        {"XST-2", 1709589600, L"2024-03-05 00:00:00"},
        {"XST+5", kMorning, L"2024-03-05 02:08:09"},
        // Summer time of a zone with daylight-saving rules.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200, L"2024-07-01 14:00:00"},
        {"UTC0", 4102444799, L"2099-12-31 23:59:59"},
        // A year below 1000 still has four digits.
        {"UTC0", -30610224001, L"0999-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
        const TestSupport::ScopedEnvironment tz("TZ", c.zone);
        EXPECT_EQ(TimeToText(c.seconds), c.text);
    }
}

// The text as localtime_r and swprintf make it: what the database has always held.
std::wstring CLibraryText(std::int64_t seconds) {
    ::tzset();
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr)
        return {};
    wchar_t buffer[96];
    const int length = std::swprintf(buffer, std::size(buffer), L"%04d-%02d-%02d %02d:%02d:%02d",
                                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                     local.tm_hour, local.tm_min, local.tm_sec);
    return std::wstring(buffer, static_cast<std::size_t>(length));
}

// Zones of the system's zone database with whole-hour, half-hour and 45-minute offsets, a
// half-hour daylight-saving shift (Lord Howe) and changes at negative hours of the day.
constexpr const char* kZones[] = {
    "Europe/Berlin",  "America/New_York", "Australia/Lord_Howe",
    "Asia/Kathmandu", "America/St_Johns", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
};

// Every five minutes of the three hours around each offset change of 2024, found hour by hour
// with the C library.
std::vector<std::int64_t> AroundZoneChanges() {
    constexpr std::int64_t kStart = 1704067200;  // 2024-01-01 00:00:00 UTC
    ::tzset();
    std::vector<std::int64_t> instants;
    std::tm previous{};
    for (std::int64_t hour = kStart; hour < kStart + 366 * 86400; hour += 3600) {
        const auto time = static_cast<std::time_t>(hour);
        std::tm now{};
        ::localtime_r(&time, &now);
        if (hour != kStart && now.tm_gmtoff != previous.tm_gmtoff) {
            for (std::int64_t t = hour - 2 * 3600; t <= hour + 3600; t += 300)
                instants.push_back(t);
        }
        previous = now;
    }
    return instants;
}

TEST(TimeToText, AgreesWithTheCLibraryAroundZoneChangesAndAtFarTimes) {
    // Years -1, 0 and 1, year 999, around 1970, the last second of 9999 and the first of 10000,
    // and far away both ways.
    const std::int64_t far[] = {-62198755200 - 1, -62167219200, -62135596800,  -30610224001,  -1, 0,
                                253402300799,     253402300800, 1000000000000, -1000000000000};
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        const TestSupport::ScopedEnvironment tz("TZ", zone);
        for (const std::int64_t seconds : AroundZoneChanges())
            ASSERT_EQ(TimeToText(seconds), CLibraryText(seconds)) << seconds;
        for (const std::int64_t seconds : far)
            ASSERT_EQ(TimeToText(seconds), CLibraryText(seconds)) << seconds;
    }
}

TEST(TimeToText, FollowsTheZoneAsItChanges) {
    // The same instants under one zone, another and the first again: nothing of an earlier zone
    // is kept.
    for (const char* zone : {"XST-2", "XST+5", "XST-2"}) {
        SCOPED_TRACE(zone);
        const TestSupport::ScopedEnvironment tz("TZ", zone);
        for (const std::int64_t seconds : {kMorning, kMorning + 60}) {
            const std::wstring text = TimeToText(seconds);
            EXPECT_EQ(text, CLibraryText(seconds));
        }
    }
}

// Threads converting side by side, over more than a second so that the zone data are loaded
// again while the others convert, each get the texts one thread alone gets.
TEST(TimeToText, ThreadsConvertingTogetherGetTheSameTexts) {
    const TestSupport::ScopedEnvironment tz("TZ", "Australia/Lord_Howe");
    const std::vector<std::int64_t> instants = AroundZoneChanges();
    std::vector<std::wstring> expected;
    for (const std::int64_t seconds : instants)
        expected.push_back(CLibraryText(seconds));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            while (std::chrono::steady_clock::now() < end) {
                for (std::size_t i = 0; i < instants.size(); ++i)
                    mismatches[t] += TimeToText(instants[i]) == expected[i] ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

TEST(TimeToText, TimeTheCLibraryCannotConvertGivesEmptyText) {
    const TestSupport::ScopedEnvironment tz("TZ", "UTC0");
    EXPECT_EQ(TimeToText(std::numeric_limits<std::int64_t>::max()), L"");
}

TEST(TmToText, WritesTheFieldsAsTheyAre) {
    std::tm startOfDay{};
    startOfDay.tm_year = 124;
    startOfDay.tm_mon = 2;
    startOfDay.tm_mday = 5;
    EXPECT_EQ(TmToText(startOfDay), L"2024-03-05 00:00:00");

    std::tm full{};
    full.tm_year = 99;
    full.tm_mon = 11;
    full.tm_mday = 31;
    full.tm_hour = 23;
    full.tm_min = 59;
    full.tm_sec = 58;
    EXPECT_EQ(TmToText(full), L"1999-12-31 23:59:58");

    // Unlike TimeToText, the year has no leading zeros.
    std::tm early{};
    early.tm_year = 999 - 1900;
    early.tm_mon = 0;
    early.tm_mday = 1;
    EXPECT_EQ(TmToText(early), L"999-01-01 00:00:00");

    // Fields out of their ranges, negative ones with their sign, as printf writes them.
    std::tm odd{};
    odd.tm_year = -1905;
    odd.tm_mon = -3;
    odd.tm_mday = 0;
    odd.tm_hour = -1;
    odd.tm_min = 75;
    odd.tm_sec = -12;
    EXPECT_EQ(TmToText(odd), L"-5--2-00 -1:75:-12");
}

}  // namespace
}  // namespace Utils
