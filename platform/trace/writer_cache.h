#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/trace/log_file.h"
#include "platform/trace/session.h"

namespace Platform::Trace::detail {

// Open log-file writers by session instance, so that a process opens each session's log file
// once however many events and providers it writes. A session that stops or restarts gets a new
// instance, so Retain drops its old writer. Thread-safe.
class WriterCache {
  public:
    // The session's writer, opened on first use; nothing while its log file cannot be opened
    // (tried again at the next call).
    std::shared_ptr<LogFileWriter> Get(const SessionInfo& session);

    // Drops the writers of sessions that are not among the running ones.
    void Retain(const std::vector<SessionInfo>& running);

  private:
    std::mutex mutex_;
    std::map<SessionHandle, std::shared_ptr<LogFileWriter>> writers_;  // guarded by mutex_
};

}  // namespace Platform::Trace::detail
