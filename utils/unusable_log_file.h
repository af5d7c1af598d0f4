#pragma once

#include <string>

#include "platform/trace/log_file_check.h"

// The event-log entry for a trace log file found unusable, written once per episode: from the
// first time the file is found unusable, by a session's start or by a consumer's pass, until a
// pass finds it usable again. Episodes are kept per path for the whole process, so a start that
// has reported the damage and the consumer that then opens the same file do not report it again.
// Safe from any thread.
namespace Utils {

// The problem as the entry names it ("it is not an intact log file").
std::wstring UnusableLogFileProblem(Platform::Trace::LogFileFault fault);

// Writes "Trace log file <path> is unusable (<problem>); it was started anew" (or "it could not
// be started anew") unless this episode of the path was reported already.
void ReportUnusableLogFile(const std::wstring& path, Platform::Trace::LogFileFault fault,
                           bool renewed);

// The file at the path was found usable: its next damage is a new episode.
void EndUnusableLogFileEpisode(const std::wstring& path);

}  // namespace Utils
