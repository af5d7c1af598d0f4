#pragma once

#include <string>
#include <vector>

// How the database operations report a failure: a level-1 trace line naming this source file
// (TRACE_LINE(Utils::kTraceLevelFailure, kTraceSourceFile, ...) at the failing call) and an
// error entry in the event log. Stateless; any thread.
namespace NorvakNetworkTrackingService {

inline constexpr char kTraceSourceFile[] = "activitylogdb";

// Writes the event-log entry of a database failure: error type, the database category and the
// failure ID, under the service's event source.
void LogDatabaseFailure(const std::wstring& text);
// The same with the further strings after the text.
void LogDatabaseFailure(const std::wstring& text, const std::vector<std::wstring>& furtherStrings);
// An information entry of the database category and the failure ID: a failure has ended.
void LogDatabaseFailureEnded(const std::wstring& text,
                             const std::vector<std::wstring>& furtherStrings);

}  // namespace NorvakNetworkTrackingService
