/*
 * Checks that messages come out before a quit posted after them, and that Get blocks until another
 * thread posts.
 */
#include "platform/sync/message_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace Platform {
namespace {

TEST(MessageQueue, QuitPostedBeforeTheLoopIsKept) {
    MessageQueue queue;
    queue.Post(Message{Message::Kind::User, 7, 0});
    queue.PostQuit();
    Message message;
    ASSERT_TRUE(queue.Get(message));
    EXPECT_EQ(message.code, 7u);
    EXPECT_FALSE(queue.Get(message));
    EXPECT_FALSE(queue.Get(message));  // the quit stays: a later loop ends at once too
}

TEST(MessageQueue, GetWaitsForAMessageFromAnotherThread) {
    MessageQueue queue;
    std::thread poster([&] { queue.PostQuit(3); });
    Message message;
    EXPECT_FALSE(queue.Get(message));
    // Get returns false on quit but still fills in the message, which carries the exit value.
    EXPECT_EQ(message.parameter, 3);
    poster.join();
}

}  // namespace
}  // namespace Platform
