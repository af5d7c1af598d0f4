#pragma once

#include <cstdint>
#include <string>

#include "utils/event_log.h"

// What the uploader's files share for their messages. Any thread.
namespace NorvakNetworkTrackingService {

// Source file name in the uploader's trace lines.
inline constexpr const char* kUploaderTraceSource = "activitylogdbuploader";

// An error entry (event ID 20) of the category under the service's event source.
inline void LogUploaderFailure(const std::wstring& text, std::uint16_t category) {
    Utils::WriteEventLog(text, Platform::EventLog::EntryType::Error, category,
                         Utils::kEventIdFailure, Utils::kEventSourceName);
}

}  // namespace NorvakNetworkTrackingService
