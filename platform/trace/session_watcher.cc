/*
 * Turns inotify events on a directory into one callback per batch that touches session
 * descriptors. Start adds the watch before the thread exists, so changes made once it has returned
 * are queued for Run. The destructor signals stop_ before it joins, since the join waits for the
 * loop in Run to end.
 */
#include "platform/trace/session_watcher.h"

#include <sys/inotify.h>

#include <cerrno>
#include <system_error>

#include "platform/trace/session_name.h"

namespace Platform::Trace::detail {
namespace {

// Descriptors appear by link or rename, change by rename and go by unlink.
constexpr std::uint32_t kDirectoryMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR;

}  // namespace

std::unique_ptr<SessionWatcher> SessionWatcher::Start(const std::filesystem::path& directory,
                                                      std::function<void()> onChange,
                                                      Error& error) {
    Platform::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.Valid() ||
        ::inotify_add_watch(inotify.Get(), directory.c_str(), kDirectoryMask) < 0) {
        error = FromErrno(errno);
        return nullptr;
    }
    std::unique_ptr<SessionWatcher> watcher;
    try {
        watcher = std::make_unique<SessionWatcher>(std::move(inotify), std::move(onChange));
    } catch (const std::system_error&) {
        // The thread could not be started.
    }
    // make_unique can succeed without a thread, because the constructor skips it when stop_ is
    // invalid. That case and a failed thread start are both reported as OutOfMemory.
    if (!watcher || !watcher->thread_.joinable()) {
        error = Error::OutOfMemory;
        return nullptr;
    }
    error = Error::Success;
    return watcher;
}

SessionWatcher::SessionWatcher(Platform::UniqueFd inotify, std::function<void()> onChange)
    : inotify_(std::move(inotify)), onChange_(std::move(onChange)) {
    // Without a valid stop event the destructor could not end the loop, so no thread is started.
    if (stop_.Valid())
        thread_ = std::thread([this] { Run(); });
}

SessionWatcher::~SessionWatcher() {
    stop_.Set();
    if (thread_.joinable())
        thread_.join();
}

void SessionWatcher::Run() {
    RunInotifyLoop(inotify_.Get(), stop_, [this](const std::vector<InotifyEvent>& events) {
        if (ConcernsSessions(events))
            onChange_();
    });
}

bool SessionWatcher::ConcernsSessions(const std::vector<InotifyEvent>& events) {
    for (const InotifyEvent& event : events) {
        // A lost event, or the directory itself gone, means every descriptor may differ.
        if (event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
            return true;
        // Events about the directory itself carry no name; a named one counts only when the name
        // is that of a descriptor.
        if (!event.name.empty() && IsSessionFileName(event.name))
            return true;
    }
    return false;
}

}  // namespace Platform::Trace::detail
