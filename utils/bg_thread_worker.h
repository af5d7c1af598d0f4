#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/sync/event.h"

namespace Utils {

// Base of every background thread object: one worker thread that waits an initial delay, then
// calls BackgroundThreadDoWork at a fixed interval until the work returns false or Stop is
// called. Schedules: work first - delay, work, interval, work, ...; otherwise - delay, interval,
// work, interval, work, .... Every wait of the thread ends at once when Stop is called (the
// interval's wait may be overridden, see WaitForWork); work that is running is never
// interrupted, Stop waits for it to return.
//
// Threads: Start and Stop are called from the owner's thread, one at a time, never from the
// worker thread itself. BackgroundThreadDoWork runs only on the worker thread, never twice at
// once, and must not throw (an exception leaving it ends the process). IsRunning may be read
// from any thread.
//
// Derived classes must call Stop() in their own destructors: the base destructor stops too, but
// by then the derived part is gone, and the work must never run on a partly destroyed object.
class BGThreadWorker {
  public:
    // Interval in milliseconds between two work calls; a value below 1 becomes 15000. The work
    // comes after the wait in each repetition.
    explicit BGThreadWorker(std::int32_t workIntervalMs);
    // As above, with the order of work and wait chosen by workFirst.
    BGThreadWorker(std::int32_t workIntervalMs, bool workFirst);
    virtual ~BGThreadWorker();

    BGThreadWorker(const BGThreadWorker&) = delete;
    BGThreadWorker& operator=(const BGThreadWorker&) = delete;

    // Starts the worker thread unless one exists, including one that has ended because its work
    // returned false and has not been stopped since. With wait, returns once the thread has
    // begun its body (or has already ended). A failure to create the thread surfaces as
    // std::system_error.
    void Start(bool wait);

    // A delay above 0 replaces the initial delay (for this and later starts), then Start(wait).
    void StartWithDelay(std::int32_t delayMs, bool wait);

    // Sets the stop event and, when a thread exists, waits for it to end and forgets it. Does
    // nothing more on a worker that was never started.
    void Stop();

    // True from the moment the thread begins its body until it leaves it.
    bool IsRunning() const { return running_.load(); }

    std::int32_t WorkIntervalMs() const { return workIntervalMs_; }

  protected:
    // The periodic work: true to continue, false to end the thread.
    virtual bool BackgroundThreadDoWork() = 0;

    // Set from the moment Stop is called until the next Start. Work that may block for long
    // (network transfers) watches it to end early instead of holding Stop up.
    const Platform::Event& StopEvent() const { return stopEvent_; }

    // The wait between two work calls, on the worker thread: true when the work is due, false
    // once Stop was called (or the wait failed). The default waits out the interval on the stop
    // event. An override may end the wait early for work that cannot wait; it must return false
    // at once when Stop is called, which sets the stop event and then calls EndWait.
    virtual bool WaitForWork(std::int32_t intervalMs);

    // Called by Stop on the owner's thread once the stop event is set, to end an overriding
    // WaitForWork's wait.
    virtual void EndWait() {}

  private:
    void ThreadBody(std::int32_t initialDelayMs);

    // An event whose creation failed makes every wait fail at once, so the thread then ends
    // without calling its work.
    Platform::Event stopEvent_;
    // Set while the thread body runs.
    Platform::Event startedEvent_;
    // Set when the thread body has ended; lets Start(wait) return for a thread that has already
    // ended before its caller looked.
    Platform::Event endedEvent_;
    const std::int32_t workIntervalMs_;
    std::int32_t initialDelayMs_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};
    const bool workFirst_;
};

}  // namespace Utils
