/*
 * Delivers inotify events in batches until a stop event is set. RunInotifyLoop sleeps in poll on
 * both descriptors; once the inotify one is readable, ReadQueuedEvents drains it into a vector
 * that goes to the callback in one call. The callback runs on the looping thread, so a stop set
 * meanwhile is noticed only after it returns.
 */
#include "platform/sync/inotify_loop.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {
namespace {

// Every event queued on the descriptor now.
std::vector<InotifyEvent> ReadQueuedEvents(int inotify) {
    std::vector<InotifyEvent> events;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotify, buffer, sizeof buffer);
        // On a non-blocking descriptor an empty queue ends the drain here with EAGAIN; a blocking
        // one would hang in read and stop would go unnoticed.
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return events;
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The kernel pads the name with NULs up to the record's length.
            events.push_back({event->wd, event->mask,
                              event->len > 0 ? std::string(event->name) : std::string()});
            // Records vary in length: a 16-byte struct with len 16 advances by 32.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace

void RunInotifyLoop(int inotify, const Event& stop,
                    const std::function<void(const std::vector<InotifyEvent>&)>& onEvents) {
    pollfd descriptors[2] = {{inotify, POLLIN, 0}, {stop.Descriptor(), POLLIN, 0}};
    for (;;) {
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested first, so when both are ready the loop ends without delivering the queued events.
        if (descriptors[1].revents != 0)
            return;
        if (descriptors[0].revents & POLLIN) {
            const std::vector<InotifyEvent> events = ReadQueuedEvents(inotify);
            if (!events.empty())
                onEvents(events);
        }
    }
}

}  // namespace Platform
