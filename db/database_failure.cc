#include "db/database_failure.h"

#include "utils/event_log.h"

namespace NorvakNetworkTrackingService {

void LogDatabaseFailure(const std::wstring& text) {
    Utils::WriteFailureEntry(text, Utils::kCategoryDatabase);
}

}  // namespace NorvakNetworkTrackingService
