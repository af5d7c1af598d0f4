#include "utils/time_text.h"

#include <cwchar>
#include <iterator>

#include "platform/types/local_time.h"

namespace Utils {
namespace {

std::wstring Layout(const wchar_t* format, const std::tm& fields) {
    wchar_t buffer[96];
    const int length =
        std::swprintf(buffer, std::size(buffer), format, fields.tm_year + 1900, fields.tm_mon + 1,
                      fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return length > 0 ? std::wstring(buffer, static_cast<std::size_t>(length)) : std::wstring();
}

}  // namespace

std::wstring TimeToText(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    // localtime_r does not look at TZ again by itself.
    Platform::RefreshTimeZone();
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr)
        return {};
    return Layout(L"%04d-%02d-%02d %02d:%02d:%02d", local);
}

std::wstring TmToText(const std::tm& fields) {
    return Layout(L"%d-%02d-%02d %02d:%02d:%02d", fields);
}

}  // namespace Utils
