#include <poll.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <thread>
#include <utility>

#include "platform/service/control_signals.h"
#include "platform/service/service_manager.h"
#include "platform/sync/event.h"

namespace Platform::Service {

struct StopSignalWatcher::Impl {
    explicit Impl(std::function<void()> callback) : onStop(std::move(callback)) {
        // Without a way to end the watcher's thread the signals are better left alone.
        if (stop.Valid())
            signals.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP});
    }

    bool Ready() const { return signals && signals->Valid(); }

    // Runs on the watcher's thread until the stop event is set.
    void Watch() {
        pollfd entries[] = {{stop.Descriptor(), POLLIN, 0}, {signals->Descriptor(), POLLIN, 0}};
        for (;;) {
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (entries[0].revents != 0)
                return;
            while (signals->Next())
                onStop();
        }
    }

    Event stop;
    // Blocked before the watcher's thread starts, so that thread inherits the mask.
    std::optional<detail::SignalReader> signals;
    std::function<void()> onStop;
    std::thread thread;
};

StopSignalWatcher::StopSignalWatcher(std::function<void()> onStop)
    : impl_(std::make_unique<Impl>(std::move(onStop))) {
    if (impl_->Ready())
        impl_->thread = std::thread([impl = impl_.get()] { impl->Watch(); });
}

StopSignalWatcher::~StopSignalWatcher() {
    if (impl_->thread.joinable()) {
        impl_->stop.Set();
        impl_->thread.join();
    }
}

}  // namespace Platform::Service
