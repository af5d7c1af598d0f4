/*
 * Reports each entry through a source registered for that call alone, so nothing is kept between
 * calls; both shorter forms end in the overload that takes further strings.
 */
#include "utils/event_log.h"

namespace Utils {

bool WriteEventLog(const std::wstring& message, Platform::EventLog::EntryType type,
                   std::uint16_t category, std::uint32_t eventId, const std::wstring& sourceName) {
    return WriteEventLog(message, {}, type, category, eventId, sourceName);
}

bool WriteEventLog(const std::wstring& message, const std::vector<std::wstring>& furtherStrings,
                   Platform::EventLog::EntryType type, std::uint16_t category,
                   std::uint32_t eventId, const std::wstring& sourceName) {
    // The source is deregistered when it goes out of scope, whether the report succeeded or not.
    const auto source = Platform::EventLog::Source::Register(sourceName);
    if (!source)
        return false;
    // The message stays first and the further strings follow in their order, so an empty list
    // gives an entry with the message alone.
    std::vector<std::wstring> strings{message};
    strings.insert(strings.end(), furtherStrings.begin(), furtherStrings.end());
    return source->Report(type, category, eventId, strings);
}

bool WriteFailureEntry(const std::wstring& message, std::uint16_t category) {
    return WriteEventLog(message, Platform::EventLog::EntryType::Error, category, kEventIdFailure,
                         kEventSourceName);
}

}  // namespace Utils
