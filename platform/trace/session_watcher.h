#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sync/event.h"
#include "platform/sync/inotify_loop.h"
#include "platform/types/error.h"
#include "platform/types/unique_fd.h"

namespace Platform::Trace::detail {

// Watches one sessions directory with inotify and calls onChange on its own thread once per
// burst of descriptor changes (a session started, changed or stopped). When the directory
// itself goes away it reports that once and then watches nothing. Construction starts the
// thread, destruction stops and joins it; onChange must not destroy the watcher.
class SessionWatcher {
  public:
    // Nothing, with the error, when the directory cannot be watched.
    static std::unique_ptr<SessionWatcher> Start(const std::filesystem::path& directory,
                                                 std::function<void()> onChange, Error& error);

    SessionWatcher(Platform::UniqueFd inotify, std::function<void()> onChange);  // use Start
    ~SessionWatcher();
    SessionWatcher(const SessionWatcher&) = delete;
    SessionWatcher& operator=(const SessionWatcher&) = delete;

  private:
    void Run();
    // True when one of the events concerns a descriptor or the directory itself.
    static bool ConcernsSessions(const std::vector<InotifyEvent>& events);

    Platform::UniqueFd inotify_;
    std::function<void()> onChange_;
    Event stop_;
    std::thread thread_;  // last: started once everything it uses exists
};

}  // namespace Platform::Trace::detail
