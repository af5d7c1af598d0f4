#pragma once

#include <signal.h>

namespace TestSupport {

// Whether the calling thread blocks the signal.
inline bool IsBlocked(int signal) {
    sigset_t current;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &current);
    return sigismember(&current, signal) == 1;
}

// Whether the signal is pending for the calling thread or the process.
inline bool IsPending(int signal) {
    sigset_t pending;
    ::sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

// Blocks a signal in the calling thread for the object's lifetime.
class ScopedBlockedSignal {
  public:
    explicit ScopedBlockedSignal(int signal) {
        sigemptyset(&set_);
        sigaddset(&set_, signal);
        ::pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    ~ScopedBlockedSignal() { ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr); }
    ScopedBlockedSignal(const ScopedBlockedSignal&) = delete;
    ScopedBlockedSignal& operator=(const ScopedBlockedSignal&) = delete;

  private:
    sigset_t set_;
};

}  // namespace TestSupport
