/*
 * Turns a database failure, or the end of one, into an event-log entry through the shared helpers,
 * and keeps no state. The start and the end of a failure carry the same category, event ID and
 * source, so the entry type and the text tell them apart.
 */
#include "db/database_failure.h"

#include "utils/event_log.h"

namespace NorvakNetworkTrackingService {

void LogDatabaseFailure(const std::wstring& text) {
    Utils::WriteFailureEntry(text, Utils::kCategoryDatabase);
}

void LogDatabaseFailure(const std::wstring& text, const std::vector<std::wstring>& furtherStrings) {
    Utils::WriteEventLog(text, furtherStrings, Platform::EventLog::EntryType::Error,
                         Utils::kCategoryDatabase, Utils::kEventIdFailure, Utils::kEventSourceName);
}

void LogDatabaseFailureEnded(const std::wstring& text,
                             const std::vector<std::wstring>& furtherStrings) {
    Utils::WriteEventLog(text, furtherStrings, Platform::EventLog::EntryType::Information,
                         Utils::kCategoryDatabase, Utils::kEventIdFailure, Utils::kEventSourceName);
}

}  // namespace NorvakNetworkTrackingService
