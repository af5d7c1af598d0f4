// The machine root's instance lock: one holder at a time, who is named in the file, and errors
// that say why a lock could not be taken.
#include "platform/root/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_root.h"

namespace {

using Platform::InstanceLock;

TEST(InstanceLock, OneHolderAtATimeNamedInTheFile) {
    TestSupport::TempMachineRoot root;
    InstanceLock::Refusal refusal;
    {
        const auto first = InstanceLock::Acquire(refusal);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(InstanceLock::LockPath(), root.Path() / "run/norvak/service.lock");
        std::ifstream file(InstanceLock::LockPath());
        std::int64_t pid = 0;
        file >> pid;
        EXPECT_EQ(pid, ::getpid());

        // A second open of the file is a second holder, even in the same process.
        EXPECT_FALSE(InstanceLock::Acquire(refusal).has_value());
        EXPECT_EQ(refusal.error, Platform::Error::AlreadyExists);
        EXPECT_EQ(refusal.holderPid, ::getpid());
    }
    EXPECT_TRUE(InstanceLock::Acquire(refusal).has_value());
}

TEST(InstanceLock, PathThatIsNoFileIsAnError) {
    TestSupport::TempMachineRoot root;
    std::filesystem::create_directories(InstanceLock::LockPath());
    InstanceLock::Refusal refusal;
    EXPECT_FALSE(InstanceLock::Acquire(refusal).has_value());
    EXPECT_NE(refusal.error, Platform::Error::Success);
    EXPECT_NE(refusal.error, Platform::Error::AlreadyExists);
}

}  // namespace
