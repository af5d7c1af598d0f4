#include "platform/trace/session_watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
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
    if (!watcher || !watcher->thread_.joinable()) {
        error = Error::OutOfMemory;
        return nullptr;
    }
    error = Error::Success;
    return watcher;
}

SessionWatcher::SessionWatcher(Platform::UniqueFd inotify, std::function<void()> onChange)
    : inotify_(std::move(inotify)), onChange_(std::move(onChange)) {
    if (stop_.Valid())
        thread_ = std::thread([this] { Run(); });
}

SessionWatcher::~SessionWatcher() {
    stop_.Set();
    if (thread_.joinable())
        thread_.join();
}

void SessionWatcher::Run() {
    pollfd descriptors[2] = {{inotify_.Get(), POLLIN, 0}, {stop_.Descriptor(), POLLIN, 0}};
    for (;;) {
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (descriptors[1].revents != 0)
            return;
        if ((descriptors[0].revents & POLLIN) && DrainEvents())
            onChange_();
    }
}

bool SessionWatcher::DrainEvents() {
    bool relevant = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotify_.Get(), buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return relevant;
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // A lost event, or the directory itself gone, means every descriptor may differ.
            if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                relevant = true;
            else if (event->len > 0 && IsSessionFileName(std::string_view(event->name)))
                relevant = true;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace Platform::Trace::detail
