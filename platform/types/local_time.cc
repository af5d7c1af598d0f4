#include "platform/types/local_time.h"

#include <cerrno>
#include <ctime>

namespace Platform {

std::optional<SystemTime> UtcToLocal(const SystemTime& utc) {
    const auto time = ToFileTime(utc);
    if (!time)
        return std::nullopt;
    const auto seconds = static_cast<std::time_t>(ToUnixSeconds(*time));
    ::tzset();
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
    fields.tm_isdst = -1;
    ::tzset();
    errno = 0;
    const std::time_t seconds = ::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    const auto time = FromUnixSeconds(seconds);
    if (!time)
        return std::nullopt;
    auto utc =
        ToSystemTime(FileTime{time->ticks + local.milliseconds * FileTime::kTicksPerMillisecond});
    if (!utc || utc->year > 30827)
        return std::nullopt;
    return utc;
}

}  // namespace Platform
