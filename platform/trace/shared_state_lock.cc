/*
 * Takes the mutex at once when it is free, otherwise waits up to a deadline, and takes over from
 * an owner that died.
 */
#include "platform/trace/shared_state_lock.h"

#include <cerrno>
#include <ctime>

namespace Platform::Trace::detail {
namespace {

// How long a lock another live writer holds is waited for.
constexpr int kLockTimeoutSeconds = 5;

}  // namespace

SharedStateLock::SharedStateLock(pthread_mutex_t& mutex) : mutex_(mutex) {
    int rc = pthread_mutex_trylock(&mutex_);
    if (rc == EBUSY) {
        waited_ = true;
        timespec deadline{};
        // pthread_mutex_timedlock expects an absolute CLOCK_REALTIME time.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += kLockTimeoutSeconds;
        rc = pthread_mutex_timedlock(&mutex_, &deadline);
    }
    // Either attempt can report this, with the mutex already held. Unlocking without marking it
    // consistent would make it permanently unusable.
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&mutex_);
        recovered_ = true;
        rc = 0;
    }
    status_ = rc == 0 ? Error::Success : rc == ETIMEDOUT ? Error::Timeout : FromErrno(rc);
}

SharedStateLock::~SharedStateLock() {
    if (status_ == Error::Success)
        pthread_mutex_unlock(&mutex_);
}

}  // namespace Platform::Trace::detail
