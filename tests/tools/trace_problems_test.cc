#include "tools/norvakctl/trace_problems.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/trace/session_store.h"
#include "tests/support/temp_root.h"

namespace {

// Sessions start and stop while norvakctl looks at them: a session's descriptor listed and gone
// before it is opened has stopped, which is no problem of reading the sessions.
TEST(SessionsReadProblem, ASessionThatStopsWhileTheSessionsAreReadIsNoProblem) {
    TestSupport::TempMachineRoot root;
    const std::filesystem::path directory = Platform::Trace::detail::SessionsDirectory();
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "STEADY.session") << "x";
    std::atomic<bool> done{false};
    std::thread sessions([&] {
        while (!done.load()) {
            std::ofstream(directory / "COMING_AND_GOING.session") << "x";
            std::filesystem::remove(directory / "COMING_AND_GOING.session");
        }
    });
    int problems = 0;
    for (int i = 0; i < 20000; ++i)
        problems += NorvakCtl::SessionsReadProblem().has_value() ? 1 : 0;
    done.store(true);
    sessions.join();
    EXPECT_EQ(problems, 0);
}

}  // namespace
