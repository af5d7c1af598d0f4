#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// Polls the condition until it holds or the time-out passes; false on time-out. The poll
// interval is short enough to catch a state that lasts only milliseconds.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      std::chrono::microseconds poll = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace TestSupport
