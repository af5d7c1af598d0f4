#pragma once

#include <pthread.h>

#include "platform/types/error.h"

namespace Platform::Trace::detail {

// Holds the writers' robust process-shared mutex of a mapped log file, waiting a few seconds at
// most for another holder; `Recovered` tells that its last owner died holding it, so the state
// it guards may be half-changed. One thread.
class SharedStateLock {
  public:
    explicit SharedStateLock(pthread_mutex_t& mutex);
    ~SharedStateLock();
    SharedStateLock(const SharedStateLock&) = delete;
    SharedStateLock& operator=(const SharedStateLock&) = delete;

    // Success once held; Timeout when another holder kept it past the wait.
    Error Status() const { return status_; }
    bool Recovered() const { return recovered_; }
    // Whether another holder made it wait.
    bool Waited() const { return waited_; }

  private:
    pthread_mutex_t& mutex_;
    Error status_ = Error::GenFailure;
    bool recovered_ = false;
    bool waited_ = false;
};

}  // namespace Platform::Trace::detail
