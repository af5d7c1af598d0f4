#pragma once

#include <filesystem>
#include <string_view>

#include "platform/types/unique_fd.h"

// The log file's writer side and the lock that writers and snapshot readers share.
namespace Platform::EventLog::detail {

// Path of the lock file beside the log. Writers hold it exclusively for the whole append and
// rotation, so a reader holding it shared sees both generations at one instant. Locks are
// flock locks: released by the kernel when their holder dies.
std::filesystem::path LockFilePath();

// Holds the log's lock until destruction; Held() is false when the lock could not be taken.
// One thread at a time.
class LogLock {
  public:
    enum class Mode { Exclusive, Shared };
    explicit LogLock(Mode mode);

    bool Held() const { return held_; }

  private:
    Platform::UniqueFd fd_;
    bool held_ = false;
};

// Appends one line (a line break is added) to the log under the exclusive lock, rotating the
// file first when the line would take it past the size limit. The line goes out in one write,
// preceded by a line break when an earlier writer left a torn line, so that damage never
// spreads to the next entry. False when the directory, the file or the write failed. Safe from
// any thread and any process.
bool AppendLine(std::string_view line);

}  // namespace Platform::EventLog::detail
