#include "utils/bg_thread_worker.h"

#include <chrono>

namespace Utils {
namespace {

constexpr std::int32_t kDefaultWorkIntervalMs = 15000;

// True when the stop event stayed clear for the whole time; false when it was set or the wait
// failed.
bool WaitOutWithoutStop(const Platform::Event& stopEvent, std::int32_t ms) {
    return Platform::WaitFor(stopEvent, std::chrono::milliseconds(ms)) ==
           Platform::WaitStatus::Timeout;
}

}  // namespace

BGThreadWorker::BGThreadWorker(std::int32_t workIntervalMs)
    : BGThreadWorker(workIntervalMs, false) {}

BGThreadWorker::BGThreadWorker(std::int32_t workIntervalMs, bool workFirst)
    : workIntervalMs_(workIntervalMs < 1 ? kDefaultWorkIntervalMs : workIntervalMs),
      workFirst_(workFirst) {}

BGThreadWorker::~BGThreadWorker() {
    Stop();
}

void BGThreadWorker::Start(bool wait) {
    if (thread_.joinable())
        return;
    stopEvent_.Reset();
    endedEvent_.Reset();
    // The delay is handed over by value, so a later StartWithDelay never races the thread.
    thread_ = std::thread(&BGThreadWorker::ThreadBody, this, initialDelayMs_);
    if (wait)
        Platform::WaitForAny({&startedEvent_, &endedEvent_});
}

void BGThreadWorker::StartWithDelay(std::int32_t delayMs, bool wait) {
    if (delayMs > 0)
        initialDelayMs_ = delayMs;
    Start(wait);
}

void BGThreadWorker::Stop() {
    stopEvent_.Set();
    EndWait();
    if (thread_.joinable())
        thread_.join();
}

bool BGThreadWorker::WaitForWork(std::int32_t intervalMs) {
    return WaitOutWithoutStop(stopEvent_, intervalMs);
}

void BGThreadWorker::ThreadBody(std::int32_t initialDelayMs) {
    running_.store(true);
    startedEvent_.Set();

    if (WaitOutWithoutStop(stopEvent_, initialDelayMs)) {
        for (;;) {
            if (workFirst_ && !BackgroundThreadDoWork())
                break;
            if (!WaitForWork(workIntervalMs_))
                break;
            if (!workFirst_ && !BackgroundThreadDoWork())
                break;
        }
    }

    running_.store(false);
    startedEvent_.Reset();
    endedEvent_.Set();
}

}  // namespace Utils
