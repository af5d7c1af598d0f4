/*
 * Shares log-file writers between callers, keyed by session handle. The lock is held across the
 * open, so two threads that miss the same session at once cannot both open its file.
 */
#include "platform/trace/writer_cache.h"

#include <algorithm>

namespace Platform::Trace::detail {

std::shared_ptr<LogFileWriter> WriterCache::Get(const SessionInfo& session) {
    std::lock_guard lock(mutex_);
    if (const auto found = writers_.find(session.handle); found != writers_.end())
        return found->second;
    std::shared_ptr<LogFileWriter> writer =
        LogFileWriter::Open(session.settings.logFilePath, session.handle);
    if (writer)
        writers_.emplace(session.handle, writer);
    return writer;
}

void WriterCache::Retain(const std::vector<SessionInfo>& running) {
    std::lock_guard lock(mutex_);
    // Erasing gives up only the cache's share: a writer still held elsewhere stays alive until its
    // last holder lets go.
    std::erase_if(writers_, [&](const auto& entry) {
        return std::none_of(running.begin(), running.end(), [&](const SessionInfo& session) {
            return session.handle == entry.first;
        });
    });
}

}  // namespace Platform::Trace::detail
