#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// A thread message queue: the service thread's message loop reads it, the stop sequence posts
// the quit message to it. The queue exists before its reader runs, so a quit posted early (a
// stop during start-up) is kept and ends the loop as soon as it begins.
namespace Platform {

struct Message {
    enum class Kind : std::uint8_t { Quit, User };
    Kind kind = Kind::User;
    std::uint32_t code = 0;
    std::int64_t parameter = 0;
};

// Thread-safe; any thread may post, one thread reads.
class MessageQueue {
  public:
    void Post(const Message& message);
    void PostQuit(std::int64_t exitCode = 0);

    // Blocks until a message arrives. Returns false for the quit message (which stays queued,
    // so every later Get returns false at once), true otherwise.
    bool Get(Message& message);

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> messages_;
};

}  // namespace Platform
