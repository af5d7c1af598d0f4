#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync/event.h"

namespace Platform {

// One event read from an inotify descriptor.
struct InotifyEvent {
    int watch = -1;          // the watch descriptor; -1 for a queue overflow
    std::uint32_t mask = 0;  // IN_* bits
    std::string name;        // the entry's name within a watched directory; may be empty
};

// Waits on a non-blocking inotify descriptor until the stop event is set. Whenever events
// arrive it reads every one queued and hands them to onEvents in one call, in queue order, so a
// burst of changes is handled once. Runs on the calling thread; returns when stop is set or the
// descriptor can no longer be waited on.
void RunInotifyLoop(int inotify, const Event& stop,
                    const std::function<void(const std::vector<InotifyEvent>&)>& onEvents);

}  // namespace Platform
