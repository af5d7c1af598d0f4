#include "platform/types/local_time.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace Platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = FloorDivide(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The calendar fields of seconds counted from 1970-01-01 00:00:00 on some clock.
CalendarFields CivilFromSeconds(std::int64_t seconds) {
    const std::int64_t days = FloorDivide(seconds, kSecondsPerDay);
    const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = FloorDivide(shifted, 146097);
    const std::int64_t dayOfEra = shifted - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // 0 is March
    CalendarFields fields;
    fields.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    fields.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    fields.year = yearOfEra + era * 400 + (fields.month <= 2 ? 1 : 0);
    fields.hour = static_cast<int>(secondOfDay / kSecondsPerHour);
    fields.minute = static_cast<int>(secondOfDay / 60 % 60);
    fields.second = static_cast<int>(secondOfDay % 60);
    fields.dayOfWeek = static_cast<int>(days - FloorDivide(days + 4, 7) * 7 + 4);  // 1970: Thu
    return fields;
}

// timegm without its normalising loop: the fields read as UTC, out-of-range fields carried
// over. Nothing when the result's year does not fit a std::tm, where timegm fails too.
std::optional<std::int64_t> FieldsAsUtc(const std::tm& fields) {
    const std::int64_t months = std::int64_t{fields.tm_mon};
    const std::int64_t year = std::int64_t{fields.tm_year} + 1900 + FloorDivide(months, 12);
    const std::int64_t month = months - FloorDivide(months, 12) * 12 + 1;
    const std::int64_t seconds =
        (DaysFromCivil(year, month, 1) + fields.tm_mday - 1) * kSecondsPerDay +
        std::int64_t{fields.tm_hour} * kSecondsPerHour + std::int64_t{fields.tm_min} * 60 +
        fields.tm_sec;
    const std::int64_t resultYear = CivilFromSeconds(seconds).year;
    if (resultYear - 1900 < INT_MIN || resultYear - 1900 > INT_MAX)
        return std::nullopt;
    return seconds;
}

// The zone state every thread shares: the TZ value the C library's zone data were last loaded
// for, and a generation counted up at every load, so that a thread tells from one atomic load
// whether its own cached offsets still hold.
struct ZoneState {
    std::mutex mutex;  // held only to load the zone data
    bool loaded = false;
    bool zoneSet = false;
    std::string zone;
    std::atomic<std::uint64_t> generation{0};
    // Monotonic nanoseconds after which the zone file is looked at again.
    std::atomic<std::int64_t> nextFileCheck{0};
};

ZoneState& SharedZone() {
    static ZoneState state;
    return state;
}

std::int64_t CoarseNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

// What one thread knows of the zone: the TZ value and generation it last saw, and the offsets of
// the hours it converted since, each valid for the whole hour.
struct ThreadZone {
    std::uint64_t generation = ~std::uint64_t{0};
    bool zoneSet = false;
    std::string zone;
    struct Hour {
        std::int64_t hour = 0;
        long offset = 0;
        bool valid = false;
    };
    // Indexed by the hour modulo the size: the hours a day and a half apart that
    // LocalFieldsToUnixSeconds asks about fall into different slots.
    std::array<Hour, 32> hours;
};

thread_local ThreadZone threadZone;

// Where the thread last found TZ in the environment: the array, its length, its last entry and
// the TZ entry (null when unset). setenv, putenv and unsetenv each change one of these (a new
// or changed variable is a new string, a removed one shortens the array), so while all four are
// as they were, TZ is too, and a conversion need not search the environment for it.
struct EnvironmentMark {
    char** environment = nullptr;
    std::size_t length = 0;
    const char* last = nullptr;
    const char* zoneEntry = nullptr;
    std::size_t zoneIndex = 0;
};

thread_local EnvironmentMark environmentMark;

bool EnvironmentUnchanged(const EnvironmentMark& mark) {
    char** const environment = environ;
    if (environment == nullptr || environment != mark.environment || mark.length == 0 ||
        environment[mark.length] != nullptr || environment[mark.length - 1] != mark.last)
        return false;
    return mark.zoneEntry == nullptr ? true : environment[mark.zoneIndex] == mark.zoneEntry;
}

// TZ's value as getenv finds it, with the environment's mark taken at the same time.
const char* FindZone(EnvironmentMark& mark) {
    mark = EnvironmentMark{environ};
    if (mark.environment == nullptr)
        return nullptr;
    const char* zone = nullptr;
    for (std::size_t i = 0; mark.environment[i] != nullptr; ++i) {
        const char* entry = mark.environment[i];
        if (zone == nullptr && std::strncmp(entry, "TZ=", 3) == 0) {
            zone = entry + 3;
            mark.zoneEntry = entry;
            mark.zoneIndex = i;
        }
        mark.last = entry;
        mark.length = i + 1;
    }
    return zone;
}

bool SameZone(const char* zone, bool zoneSet, const std::string& known) {
    return zone == nullptr ? !zoneSet : zoneSet && known == zone;
}

// Loads the zone data when TZ names another zone than they were loaded for or the zone file is
// due for a look, then takes the shared state over into the thread's.
void LoadZone(ZoneState& state, const char* zone, std::int64_t now) {
    const std::lock_guard guard(state.mutex);
    if (!state.loaded || !SameZone(zone, state.zoneSet, state.zone) ||
        now >= state.nextFileCheck.load(std::memory_order_relaxed)) {
        ::tzset();
        state.loaded = true;
        state.zoneSet = zone != nullptr;
        state.zone = zone ? zone : "";
        state.nextFileCheck.store(now + kNanosecondsPerSecond, std::memory_order_relaxed);
        state.generation.fetch_add(1, std::memory_order_release);
    }
    threadZone.generation = state.generation.load(std::memory_order_relaxed);
    threadZone.zoneSet = state.zoneSet;
    threadZone.zone = state.zone;
    for (auto& hour : threadZone.hours)
        hour.valid = false;
}

// Seconds east of UTC in force at the instant, straight from the C library.
std::optional<long> LibraryOffsetAt(std::time_t instant) {
    std::tm local{};
    if (::localtime_r(&instant, &local) == nullptr)
        return std::nullopt;
    return local.tm_gmtoff;
}

// The same, from the thread's cache: an hour whose first and last second have one offset keeps
// it throughout (zone changes are hours apart), so it is asked of the C library once.
std::optional<long> OffsetAt(std::int64_t instant) {
    // Instants so far away that no calendar holds them go to the C library as they are.
    constexpr std::int64_t kCachedRange = std::int64_t{1} << 60;
    if (instant < -kCachedRange || instant > kCachedRange)
        return LibraryOffsetAt(static_cast<std::time_t>(instant));
    const std::int64_t hour = FloorDivide(instant, kSecondsPerHour);
    auto& slot = threadZone.hours[static_cast<std::size_t>(hour) % threadZone.hours.size()];
    if (slot.valid && slot.hour == hour)
        return slot.offset;
    const auto first = LibraryOffsetAt(static_cast<std::time_t>(hour * kSecondsPerHour));
    const auto last = LibraryOffsetAt(static_cast<std::time_t>(hour * kSecondsPerHour + 3599));
    if (!first || !last || *first != *last)
        return LibraryOffsetAt(static_cast<std::time_t>(instant));
    slot = ThreadZone::Hour{hour, *first, true};
    return *first;
}

// The instant whose local time is the fields read as UTC shifted back by the offset, when that
// offset is indeed the one in force then.
std::optional<std::int64_t> ConsistentInstant(std::int64_t fieldsAsUtc,
                                              std::optional<long> offset) {
    if (!offset)
        return std::nullopt;
    const std::int64_t instant = fieldsAsUtc - *offset;
    return OffsetAt(instant) == offset ? std::optional(instant) : std::nullopt;
}

// Brings the zone up to date; the environment is searched for TZ only when it changed since the
// thread last searched it (or always, when lookAgain).
void FollowTimeZone(bool lookAgain) {
    ZoneState& state = SharedZone();
    const std::int64_t now = CoarseNow();
    const bool zoneKnown = !lookAgain && EnvironmentUnchanged(environmentMark);
    const char* zone = nullptr;
    if (zoneKnown)
        zone = threadZone.zoneSet ? threadZone.zone.c_str() : nullptr;
    else
        zone = FindZone(environmentMark);
    if (threadZone.generation != state.generation.load(std::memory_order_acquire) ||
        !SameZone(zone, threadZone.zoneSet, threadZone.zone) ||
        now >= state.nextFileCheck.load(std::memory_order_relaxed))
        LoadZone(state, zone, now);
}

}  // namespace

void RefreshTimeZone() {
    FollowTimeZone(true);
}

std::optional<CalendarFields> UnixSecondsToLocal(std::int64_t seconds) {
    FollowTimeZone(false);
    const auto offset = OffsetAt(seconds);
    if (!offset)
        return std::nullopt;
    return CivilFromSeconds(seconds + *offset);
}

std::optional<SystemTime> UtcToLocal(const SystemTime& utc) {
    const auto time = ToFileTime(utc);
    if (!time)
        return std::nullopt;
    const auto local = UnixSecondsToLocal(ToUnixSeconds(*time));
    if (!local || local->year < 1601 || local->year > 30827)
        return std::nullopt;
    SystemTime fields;
    fields.year = static_cast<std::uint16_t>(local->year);
    fields.month = static_cast<std::uint16_t>(local->month);
    fields.dayOfWeek = static_cast<std::uint16_t>(local->dayOfWeek);
    fields.day = static_cast<std::uint16_t>(local->day);
    fields.hour = static_cast<std::uint16_t>(local->hour);
    fields.minute = static_cast<std::uint16_t>(local->minute);
    fields.second = static_cast<std::uint16_t>(local->second);
    fields.milliseconds = utc.milliseconds;
    return fields;
}

std::optional<SystemTime> LocalToUtc(const SystemTime& local) {
    // The same range checks as for UTC fields.
    if (!ToFileTime(local))
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = local.year - 1900;
    fields.tm_mon = local.month - 1;
    fields.tm_mday = local.day;
    fields.tm_hour = local.hour;
    fields.tm_min = local.minute;
    fields.tm_sec = local.second;
    const auto seconds = LocalFieldsToUnixSeconds(fields);
    if (!seconds)
        return std::nullopt;
    const auto time = FromUnixSeconds(*seconds);
    if (!time)
        return std::nullopt;
    auto utc =
        ToSystemTime(FileTime{time->ticks + local.milliseconds * FileTime::kTicksPerMillisecond});
    if (!utc || utc->year > 30827)
        return std::nullopt;
    return utc;
}

std::optional<std::int64_t> LocalFieldsToUnixSeconds(const std::tm& fields) {
    const auto asUtc = FieldsAsUtc(fields);
    if (!asUtc)
        return std::nullopt;
    const std::int64_t fieldsAsUtc = *asUtc;
    FollowTimeZone(false);
    // The offsets in force a day and a half before and after bracket every zone change that can
    // touch these fields (offsets stay within 16 hours of UTC).
    constexpr std::int64_t kAround = 36 * kSecondsPerHour;
    const auto before = OffsetAt(fieldsAsUtc - kAround);
    const auto earlier = ConsistentInstant(fieldsAsUtc, before);
    const auto later = ConsistentInstant(fieldsAsUtc, OffsetAt(fieldsAsUtc + kAround));
    if (earlier && later)
        return std::min(*earlier, *later);
    if (earlier || later)
        return earlier ? *earlier : *later;
    // Two changes close together: the offset in force at the fields themselves.
    if (const auto near = ConsistentInstant(fieldsAsUtc, OffsetAt(fieldsAsUtc)))
        return *near;
    // Skipped at a change to a greater offset.
    if (!before)
        return std::nullopt;
    return fieldsAsUtc - *before;
}

}  // namespace Platform
