#pragma once

#include <optional>
#include <string>

// What keeps the file at a log file's path from being read and appended to, told from the file
// alone, so that every place that finds a log file unusable (a session's start, a consumer's
// pass) names the same problem. Stateless; safe from any thread and process.
namespace Platform::Trace {

enum class LogFileFault {
    Missing,             // nothing at the path
    Directory,           // a directory in its place
    SymbolicLink,        // a symbolic link in its place, wherever it points
    NotRegularFile,      // a FIFO, socket or device in its place
    CannotBeRead,        // a regular file this process may not open
    NotIntact,           // no intact header: cut short, overwritten or not a log file at all
    SharedStateDamaged,  // the header reads, but the writers' lock or counters are overwritten
};

// The fault of the file at the path; nothing when it is a log file its writers can append to.
// The writers' shared state is checked under their lock (a lock a writer holds now counts as
// sound), so a writer appending meanwhile is not taken for damage.
std::optional<LogFileFault> FindLogFileFault(const std::wstring& path);

}  // namespace Platform::Trace
