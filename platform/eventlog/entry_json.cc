// The JSON line form of an entry, as the log file holds it:
// {"time":"2024-05-01T12:34:56.123456Z","source":"...","type":1,"category":2,"eventId":20,
//  "strings":["..."],"processId":1234}
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/eventlog/event_log.h"
#include "platform/types/text.h"

namespace Platform::EventLog {
namespace {

using Microseconds = std::chrono::sys_time<std::chrono::microseconds>;

// ISO-8601 UTC with six fractional digits, e.g. "2024-05-01T12:34:56.123456Z".
std::string FormatUtcTime(std::int64_t microseconds) {
    const Microseconds time{std::chrono::microseconds(microseconds)};
    // Floor rather than truncation keeps times before 1970 right: -1 microsecond falls on day
    // 1969-12-31 with a clock of 23:59:59.999999, not on 1970-01-01 with a negative clock.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss<std::chrono::microseconds> clock{time - day};
    std::array<char, 40> text{};
    // The widths are minimums, so the year 10000 prints five digits and the text is then longer
    // than ParseUtcTime accepts.
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<int>(clock.subseconds().count()));
    return text.data();
}

// Reads exactly `digits` decimal digits at text[pos].
std::optional<int> ReadDigits(std::string_view text, std::size_t pos, std::size_t digits) {
    if (pos + digits > text.size())
        return std::nullopt;
    int value = 0;
    const char* first = text.data() + pos;
    const auto [end, error] = std::from_chars(first, first + digits, value);
    // from_chars stops quietly at the first character that is no digit and takes a minus sign for
    // a signed type. Checking the end refuses "1x", and checking the first character refuses "-5".
    if (error != std::errc() || end != first + digits || *first == '-' || *first == '+') {
        return std::nullopt;
    }
    return value;
}

// Inverse of FormatUtcTime; nothing for any other form or an impossible date or time.
std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
    constexpr std::string_view kShape = "0000-00-00T00:00:00.000000Z";
    if (text.size() != kShape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        // A '0' in the shape stands for any digit, and every other character must match itself, so
        // the separators, the T and the final Z are all required. A time with an offset or fewer
        // fraction digits is refused.
        if (kShape[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) {
            return std::nullopt;
        }
    }
    const auto year = ReadDigits(text, 0, 4), month = ReadDigits(text, 5, 2),
               day = ReadDigits(text, 8, 2), hour = ReadDigits(text, 11, 2),
               minute = ReadDigits(text, 14, 2), second = ReadDigits(text, 17, 2),
               fraction = ReadDigits(text, 20, 6);
    if (!year || !month || !day || !hour || !minute || !second || !fraction)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // The shape test lets 2023-02-29 and 25:00:00 through; this refuses them. A leap second
    // written as 60 is refused too.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // For example 1970-01-02T00:00:01.000005Z is 86401 seconds and 5 microseconds, which gives
    // 86401000005.
    const auto time = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                      std::chrono::minutes(*minute) + std::chrono::seconds(*second) +
                      std::chrono::microseconds(*fraction);
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

// Yields nothing for a member that is absent, not an integer (2.0 counts as a fraction) or outside
// the range of the target type. Without the range checks a 16-bit field would silently turn 70000
// into 4464.
template <typename Integer>
std::optional<Integer> ReadInteger(const nlohmann::json& object, const char* name) {
    const auto field = object.find(name);
    if (field == object.end() || !field->is_number_integer())
        return std::nullopt;
    // The JSON library keeps parsed non-negative integers as unsigned, so these are compared as
    // unsigned; a value above the signed 64-bit maximum is then refused for processId instead of
    // turning negative.
    if (field->is_number_unsigned()) {
        const auto value = field->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) {
            return std::nullopt;
        }
        return static_cast<Integer>(value);
    }
    // From parsed text only negative numbers get here. The unsigned targets have a minimum of 0
    // and refuse -1, while the signed 64-bit processId accepts it.
    const auto value = field->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
        (value > 0 && static_cast<std::uint64_t>(value) >
                          static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))) {
        return std::nullopt;
    }
    return static_cast<Integer>(value);
}

std::optional<std::string> ReadText(const nlohmann::json& object, const char* name) {
    const auto field = object.find(name);
    if (field == object.end() || !field->is_string())
        return std::nullopt;
    return field->get<std::string>();
}

}  // namespace

std::string SerializeEntry(const Entry& entry) {
    // Made an array explicitly, because a default JSON value is null: an entry without strings
    // must write [] for ParseEntry to accept it.
    nlohmann::json strings = nlohmann::json::array();
    for (const auto& text : entry.strings)
        strings.push_back(WideToUtf8Lossy(text));
    // The ordered form keeps the members in the order listed here; the plain json type would sort
    // them by name.
    const nlohmann::ordered_json line = {
        {"time", FormatUtcTime(entry.timeMicroseconds)},
        {"source", WideToUtf8Lossy(entry.source)},
        {"type", static_cast<std::uint16_t>(entry.type)},
        {"category", entry.category},
        {"eventId", entry.eventId},
        {"strings", std::move(strings)},
        {"processId", entry.processId},
    };
    // The texts are well-formed UTF-8 already; replacing keeps dump() from ever throwing.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Accepts a line only as a whole: one missing, mistyped or out-of-range member refuses the entry,
// so callers never see a half-filled one. Members it does not know are ignored.
std::optional<Entry> ParseEntry(std::string_view line) {
    // With exceptions off, malformed text gives a discarded value, which is not an object, so a
    // truncated line leaves by the return below.
    const auto object = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object())
        return std::nullopt;

    const auto time = ReadText(object, "time");
    const auto source = ReadText(object, "source");
    const auto type = ReadInteger<std::uint16_t>(object, "type");
    const auto category = ReadInteger<std::uint16_t>(object, "category");
    const auto eventId = ReadInteger<std::uint32_t>(object, "eventId");
    const auto processId = ReadInteger<std::int64_t>(object, "processId");
    const auto strings = object.find("strings");
    if (!time || !source || !type || !category || !eventId || !processId ||
        strings == object.end() || !strings->is_array()) {
        return std::nullopt;
    }
    const auto microseconds = ParseUtcTime(*time);
    if (!microseconds)
        return std::nullopt;

    Entry entry;
    entry.timeMicroseconds = *microseconds;
    entry.source = Utf8ToWideLossy(*source);
    // The number is not checked against the known types; TypeName has a text for the others.
    entry.type = static_cast<EntryType>(*type);
    entry.category = *category;
    entry.eventId = *eventId;
    entry.processId = *processId;
    for (const auto& text : *strings) {
        // Skipping a non-string element would shift the strings after it to other positions, so
        // the whole entry is refused.
        if (!text.is_string())
            return std::nullopt;
        entry.strings.push_back(Utf8ToWideLossy(text.get<std::string>()));
    }
    return entry;
}

}  // namespace Platform::EventLog
