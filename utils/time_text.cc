/*
 * Builds date and time text digit by digit. Both public functions pass their fields to one layout
 * routine and differ in where the fields come from and how wide the year is padded.
 */
#include "utils/time_text.h"

#include "platform/types/local_time.h"

namespace Utils {
namespace {

// Appends the number as printf's "%0<width>d" writes it: a minus sign, then the digits with
// leading zeros up to the width (the sign counted in it).
void AppendPadded(std::wstring& out, std::int64_t value, int width) {
    // Room enough: a 64-bit magnitude has at most 20 decimal digits.
    wchar_t digits[24];
    int count = 0;
    // Negated as unsigned, since negating the smallest 64-bit value as signed would overflow.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Digits come out lowest first and are appended in reverse below. The body runs at least once,
    // so zero yields one digit.
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out.push_back(L'-');
        // The sign uses one place: -5 at width 4 becomes "-005".
        --width;
    }
    for (int pad = width - count; pad > 0; --pad)
        out.push_back(L'0');
    while (count > 0)
        out.push_back(digits[--count]);
}

std::wstring Layout(std::int64_t year, int yearWidth, std::int64_t month, int day, int hour,
                    int minute, int second) {
    std::wstring text;
    text.reserve(19);
    AppendPadded(text, year, yearWidth);
    text.push_back(L'-');
    AppendPadded(text, month, 2);
    text.push_back(L'-');
    AppendPadded(text, day, 2);
    text.push_back(L' ');
    AppendPadded(text, hour, 2);
    text.push_back(L':');
    AppendPadded(text, minute, 2);
    text.push_back(L':');
    AppendPadded(text, second, 2);
    return text;
}

}  // namespace

std::wstring TimeToText(std::int64_t seconds) {
    const auto local = Platform::UnixSecondsToLocal(seconds);
    if (!local)
        return {};
    return Layout(local->year, 4, local->month, local->day, local->hour, local->minute,
                  local->second);
}

std::wstring TmToText(const std::tm& fields) {
    // Widened before adding, so extreme fields cannot overflow int. A tm_year of 124 and tm_mon of
    // 2 give "2024-03".
    return Layout(std::int64_t{fields.tm_year} + 1900, 1, std::int64_t{fields.tm_mon} + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
}

}  // namespace Utils
