#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/types/error.h"

namespace Platform::Trace::detail {

// The files of the trace facility and what each must allow.
enum class FileRole {
    Directory,   // the sessions directory
    Descriptor,  // a session's descriptor: read by every provider process that may log to it
    LogFile,     // a session's log file: written by those provider processes
};

// Who may use the trace facility's files. By default only their owner (root on an
// installation): the directory is 0700 and the files 0600. When the environment variable
// NORVAK_TRACE_GROUP names a group, that group may read the directory and the descriptors and
// write the log files (0750, 0640, 0660), so a sibling program running as the logged-in user
// can log its events. A plain value; any thread.
struct SessionAccess {
    std::optional<gid_t> group;

    // InvalidParameter when NORVAK_TRACE_GROUP names no known group.
    static Error FromEnvironment(SessionAccess& access);

    // Sets the mode (and the group) of the open file for its role; the file system's error when
    // that is not allowed.
    Error Apply(int fd, FileRole role) const;
};

}  // namespace Platform::Trace::detail
