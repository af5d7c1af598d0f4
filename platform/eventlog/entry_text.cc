// The viewer's one-line text form of an entry.
#include <array>
#include <cstdio>
#include <ctime>

#include "platform/eventlog/event_log.h"
#include "platform/types/text.h"

namespace Platform::EventLog {
namespace {

// Local time with microseconds, e.g. "2024-05-01 14:34:56.123456".
std::string FormatLocalTime(std::int64_t microseconds) {
    constexpr std::int64_t kPerSecond = 1'000'000;
    std::int64_t seconds = microseconds / kPerSecond;
    std::int64_t fraction = microseconds % kPerSecond;
    // Division and remainder truncate toward zero, so a time before 1970 can leave a negative
    // fraction. For -1 microsecond they give 0 and -1, which becomes second -1 with fraction
    // 999999.
    if (fraction < 0) {
        fraction += kPerSecond;
        --seconds;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr)
        return "(invalid time)";
    std::array<char, 64> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
    // Continues at the terminator strftime wrote. The six-digit padding matters: a fraction of 5
    // must read .000005, not .5.
    std::snprintf(text.data() + length, text.size() - length, ".%06lld",
                  static_cast<long long>(fraction));
    return text.data();
}

// The text with every control character (C0, DEL, C1) written as an escape, so it stays on one
// line and sends nothing to the terminal but printable characters.
std::string EscapeControls(std::wstring_view text) {
    // Works on wide characters, before the conversion to UTF-8, because there a C1 control is a
    // single code; in UTF-8 it would be two bytes.
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\r') {
            out += L"\\r";
        } else if (c == L'\t') {
            out += L"\\t";
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            std::array<wchar_t, 8> escape{};
            // Two hex digits suffice because every code reaching this branch is at most 0x9F: 0x1B
            // becomes \x1B. The result is four characters and a terminator, within the eight of
            // the buffer.
            std::swprintf(escape.data(), escape.size(), L"\\x%02X", code);
            out += escape.data();
        } else {
            out += c;
        }
    }
    return WideToUtf8Lossy(out);
}

}  // namespace

std::string TypeName(EntryType type) {
    switch (type) {
        case EntryType::Success:
            return "Success";
        case EntryType::Error:
            return "Error";
        case EntryType::Warning:
            return "Warning";
        case EntryType::Information:
            return "Information";
        case EntryType::AuditSuccess:
            return "Audit Success";
        case EntryType::AuditFailure:
            return "Audit Failure";
    }
    // Reached for a number that no case names, which ParseEntry can bring in from the file.
    return "Type " + std::to_string(static_cast<std::uint16_t>(type));
}

// Two spaces separate the fields and " | " the strings, so the strings a and b end the line as "
// a | b". Only the source and the strings are free-form text, hence only they are escaped.
std::string FormatEntry(const Entry& entry) {
    std::string line = FormatLocalTime(entry.timeMicroseconds);
    line += "  " + TypeName(entry.type);
    line += "  " + EscapeControls(entry.source);
    line += "  category " + std::to_string(entry.category);
    line += "  event " + std::to_string(entry.eventId);
    for (std::size_t i = 0; i < entry.strings.size(); ++i) {
        line += i == 0 ? "  " : " | ";
        line += EscapeControls(entry.strings[i]);
    }
    return line;
}

}  // namespace Platform::EventLog
