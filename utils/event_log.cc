#include "utils/event_log.h"

namespace Utils {

bool WriteEventLog(const std::wstring& message, Platform::EventLog::EntryType type,
                   std::uint16_t category, std::uint32_t eventId, const std::wstring& sourceName) {
    // The source is deregistered when it goes out of scope, whether the report succeeded or not.
    const auto source = Platform::EventLog::Source::Register(sourceName);
    if (!source)
        return false;
    return source->Report(type, category, eventId, {message});
}

bool WriteFailureEntry(const std::wstring& message, std::uint16_t category) {
    return WriteEventLog(message, Platform::EventLog::EntryType::Error, category, kEventIdFailure,
                         kEventSourceName);
}

}  // namespace Utils
