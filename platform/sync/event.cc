/*
 * Implements an event that stays set until it is reset, on top of an eventfd whose non-zero
 * counter means set. Waiting only polls the descriptor and never reads it, so one Set releases
 * every waiter and later waits succeed too. With a descriptor of -1, left by a failed creation or
 * a move, Set and Reset do nothing and IsSet is false.
 */
#include "platform/sync/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace Platform {

Event::Event(bool initiallySet) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (initiallySet)
        Set();
}

Event::~Event() {
    if (fd_ >= 0)
        ::close(fd_);
}

Event::Event(Event&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Event& Event::operator=(Event&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Event::Set() {
    if (fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // The counter only has to be non-zero; a full counter (never reached) already reads set.
    [[maybe_unused]] auto written = ::write(fd_, &one, sizeof one);
}

// One read takes the whole counter and zeroes it, so three calls of Set need a single Reset. On an
// event that is not set, the non-blocking read fails at once instead of hanging.
void Event::Reset() {
    if (fd_ < 0)
        return;
    std::uint64_t value = 0;
    [[maybe_unused]] auto drained = ::read(fd_, &value, sizeof value);
}

bool Event::IsSet() const {
    if (fd_ < 0)
        return false;
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

WaitResult WaitForAny(const Event* const* events, std::size_t count,
                      std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (events[i] == nullptr || !events[i]->Valid())
            return {WaitStatus::Failed};
        entries.push_back(pollfd{events[i]->Descriptor(), POLLIN, 0});
    }
    // With nothing to wake it, a wait without a timeout would never return.
    if (entries.empty())
        return {WaitStatus::Failed};

    using Clock = std::chrono::steady_clock;
    // Fixed once, so interruptions do not prolong the wait: 100 ms interrupted after 40 continues
    // with 60.
    const auto deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
    for (;;) {
        int waitMs = -1;
        if (deadline) {
            // Rounded up, since 0.4 ms cut to 0 would report the timeout early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        const int ready = ::poll(entries.data(), entries.size(), waitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return {WaitStatus::Failed};
        }
        if (ready == 0)
            return {WaitStatus::Timeout};
        // The scan goes in the caller's order, so when events 1 and 2 are both set, index 1 is
        // returned.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].revents & (POLLERR | POLLNVAL))
                return {WaitStatus::Failed};
            if (entries[i].revents & POLLIN)
                return {WaitStatus::Signalled, i};
        }
    }
}

WaitResult WaitForAny(std::initializer_list<const Event*> events,
                      std::optional<std::chrono::milliseconds> timeout) {
    return WaitForAny(events.begin(), events.size(), timeout);
}

WaitStatus WaitFor(const Event& event, std::optional<std::chrono::milliseconds> timeout) {
    const Event* one = &event;
    return WaitForAny(&one, 1, timeout).status;
}

}  // namespace Platform
