#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

// A stand-in for systemd's side of a Type=notify service: the notification socket, an AF_UNIX
// datagram socket bound in a fresh temporary directory. Give a service NOTIFY_SOCKET =
// NotifySocket(); every message it sends is kept in arrival order. Controls are sent as signals
// (ChildProcess::Signal, kill). Thread-safe: messages are taken off the socket whenever a thread
// waits or reads, and several threads may do so at once.
class FakeServiceManager {
  public:
    FakeServiceManager();
    ~FakeServiceManager();
    FakeServiceManager(const FakeServiceManager&) = delete;
    FakeServiceManager& operator=(const FakeServiceManager&) = delete;

    // The value for NOTIFY_SOCKET.
    const std::string& NotifySocket() const { return socketPath_; }

    // Waits until a message received so far, or arriving before the time-out, contains the
    // text; false on time-out.
    bool WaitForMessage(std::string_view text, std::chrono::milliseconds timeout);

    // Every message received so far, oldest first.
    std::vector<std::string> Messages();

  private:
    // Moves every queued datagram off the socket into messages_; the caller holds the mutex.
    void ReceiveQueued();

    std::filesystem::path directory_;
    std::string socketPath_;
    int fd_ = -1;
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace TestSupport
