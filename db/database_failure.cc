#include "db/database_failure.h"

#include "utils/event_log.h"

namespace NorvakNetworkTrackingService {

void LogDatabaseFailure(const std::wstring& text) {
    Utils::WriteEventLog(text, Platform::EventLog::EntryType::Error, Utils::kCategoryDatabase,
                         Utils::kEventIdFailure, Utils::kEventSourceName);
}

}  // namespace NorvakNetworkTrackingService
