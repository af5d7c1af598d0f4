#pragma once

// What the uploader's files share for their messages: the trace lines' source name (failure
// entries go through Utils::WriteFailureEntry).
namespace NorvakNetworkTrackingService {

// Source file name in the uploader's trace lines.
inline constexpr const char* kUploaderTraceSource = "activitylogdbuploader";

}  // namespace NorvakNetworkTrackingService
