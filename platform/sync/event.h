#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>

// Waitable manual-reset events, the one waiting primitive of the service's threads: stop and
// quit events, registry change notifications and anything else a thread sleeps on.
namespace Platform {

// A manual-reset event: once set it stays set, waking every waiter, until reset. Backed by an
// eventfd, so it can be waited on together with other descriptors. Safe to set, reset and wait
// from any thread. An event whose creation failed is invalid: setting it does nothing and every
// wait on it fails at once.
class Event {
  public:
    explicit Event(bool initiallySet = false);
    ~Event();
    Event(Event&& other) noexcept;
    Event& operator=(Event&& other) noexcept;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Valid() const { return fd_ >= 0; }
    void Set();
    void Reset();
    bool IsSet() const;

    // Descriptor that polls readable while the event is set; for facilities that wait on
    // descriptors of their own. Owned by the event.
    int Descriptor() const { return fd_; }

  private:
    int fd_ = -1;
};

enum class WaitStatus { Signalled, Timeout, Failed };

struct WaitResult {
    WaitStatus status;
    std::size_t index = 0;  // lowest index of a set event when Signalled
};

// Waits until any of the events is set, or the time-out passes (nothing waits forever).
// An invalid event fails the wait at once.
WaitResult WaitForAny(std::initializer_list<const Event*> events,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
WaitResult WaitForAny(const Event* const* events, std::size_t count,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Single-event form: Signalled, Timeout or Failed.
WaitStatus WaitFor(const Event& event,
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace Platform
