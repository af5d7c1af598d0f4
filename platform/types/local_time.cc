#include "platform/types/local_time.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace Platform {
namespace {

// Seconds east of UTC in force at the instant.
std::optional<long> OffsetAt(std::time_t instant) {
    std::tm local{};
    if (::localtime_r(&instant, &local) == nullptr)
        return std::nullopt;
    return local.tm_gmtoff;
}

// The instant whose local time is the fields read as UTC shifted back by the offset, when that
// offset is indeed the one in force then.
std::optional<std::time_t> ConsistentInstant(std::time_t fieldsAsUtc, std::optional<long> offset) {
    if (!offset)
        return std::nullopt;
    const std::time_t instant = fieldsAsUtc - *offset;
    return OffsetAt(instant) == offset ? std::optional(instant) : std::nullopt;
}

}  // namespace

void RefreshTimeZone() {
    static std::mutex mutex;
    static bool loaded = false;
    static std::optional<std::string> loadedZone;
    static std::chrono::steady_clock::time_point loadedAt;

    const std::lock_guard guard(mutex);
    const char* zone = std::getenv("TZ");
    const bool zoneChanged =
        zone == nullptr ? loadedZone.has_value() : loadedZone != std::string_view(zone);
    const auto now = std::chrono::steady_clock::now();
    if (loaded && !zoneChanged && now - loadedAt < std::chrono::seconds(1))
        return;
    ::tzset();
    loaded = true;
    loadedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
    loadedAt = now;
}

std::optional<SystemTime> UtcToLocal(const SystemTime& utc) {
    const auto time = ToFileTime(utc);
    if (!time)
        return std::nullopt;
    const auto seconds = static_cast<std::time_t>(ToUnixSeconds(*time));
    RefreshTimeZone();
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    const int year = local.tm_year + 1900;
    if (year < 1601 || year > 30827)
        return std::nullopt;
    SystemTime fields;
    fields.year = static_cast<std::uint16_t>(year);
    fields.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    fields.dayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    fields.day = static_cast<std::uint16_t>(local.tm_mday);
    fields.hour = static_cast<std::uint16_t>(local.tm_hour);
    fields.minute = static_cast<std::uint16_t>(local.tm_min);
    fields.second = static_cast<std::uint16_t>(local.tm_sec);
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
    std::tm normalised = fields;
    normalised.tm_isdst = 0;
    errno = 0;
    const std::time_t fieldsAsUtc = ::timegm(&normalised);
    if (fieldsAsUtc == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    RefreshTimeZone();
    // The offsets in force a day and a half before and after bracket every zone change that can
    // touch these fields (offsets stay within 16 hours of UTC).
    constexpr std::time_t kAround = 36 * 60 * 60;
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
