/*
 * Receives service notifications on a datagram socket and keeps them in a list that tests can
 * search or copy. No background thread reads the socket: messages wait in its queue until
 * WaitForMessage or Messages is called, and both first drain the queue into messages_ under the
 * mutex. Messages are not removed once stored, so a wait can also be met by one that came long
 * before.
 */
#include "tests/support/fake_service_manager.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace TestSupport {

FakeServiceManager::FakeServiceManager() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvak-notify-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    socketPath_ = (directory_ / "notify").string();

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A length equal to the array size is refused too, because the copy below includes the
    // terminating null.
    if (socketPath_.size() >= sizeof address.sun_path)
        throw std::runtime_error("notification socket path too long: " + socketPath_);
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);

    // Non-blocking, so that draining stops at an empty queue instead of hanging with the mutex
    // held. Close-on-exec keeps the socket out of programs the test starts.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, since the cleanup calls may change errno. The cleanup is done by hand
        // because a constructor that throws gets no destructor call.
        const int error = errno;
        if (fd_ >= 0)
            ::close(fd_);
        std::filesystem::remove_all(directory_);
        throw std::system_error(error, std::generic_category(), "binding " + socketPath_);
    }
}

FakeServiceManager::~FakeServiceManager() {
    ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void FakeServiceManager::ReceiveQueued() {
    char buffer[65536];
    for (;;) {
        // One call takes one datagram, so each entry of messages_ is one message; bytes beyond the
        // buffer size would be cut off.
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) {
            // An interrupted call says nothing about the queue, so it is retried; other errors,
            // including the one for an empty queue, end the draining.
            if (errno == EINTR)
                continue;
            return;
        }
        messages_.emplace_back(buffer, static_cast<std::size_t>(got));
    }
}

bool FakeServiceManager::WaitForMessage(std::string_view text, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            ReceiveQueued();
            // Searches the whole list, not just what was drained now, so a message taken off the
            // socket by another thread is found as well.
            const bool found = std::any_of(
                messages_.begin(), messages_.end(),
                [text](const std::string& m) { return m.find(text) != std::string::npos; });
            if (found)
                return true;
        }
        // Rounded up, so 0.4 ms left becomes a poll of 1 ms; rounding down would give 0 and end
        // the wait before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // Waits without the lock, so other threads may read meanwhile.
        pollfd entry{fd_, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(left.count()));
    }
}

std::vector<std::string> FakeServiceManager::Messages() {
    std::lock_guard lock(mutex_);
    ReceiveQueued();
    // Returns a copy made under the lock, which later arrivals do not change.
    return messages_;
}

}  // namespace TestSupport
