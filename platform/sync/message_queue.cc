/*
 * A mutex-guarded deque hands messages in posting order to a reader that sleeps while it is empty.
 */
#include "platform/sync/message_queue.h"

namespace Platform {

void MessageQueue::Post(const Message& message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    arrived_.notify_all();
}

void MessageQueue::PostQuit(std::int64_t exitCode) {
    Post(Message{Message::Kind::Quit, 0, exitCode});
}

bool MessageQueue::Get(Message& message) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return !messages_.empty(); });
    message = messages_.front();
    // The quit message is already copied out, so the caller gets its exit code, but anything
    // posted behind it is never delivered.
    if (message.kind == Message::Kind::Quit)
        return false;
    messages_.pop_front();
    return true;
}

}  // namespace Platform
