/*
 * Runs a scenario once without a crash to count its crash points, then once for each of them, and
 * reports how many were covered.
 */
#include "tests/support/crash_points.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include "tests/support/power_cut_file_system.h"
#include "tests/support/temp_root.h"

namespace TestSupport {
namespace {

struct RunOutcome {
    int points = 0;
    bool crashed = false;
};

// One run on a fresh root: prepared, the step run under the fake, the cut, the check.
RunOutcome RunOnce(const CrashScenario& scenario, std::optional<int> crashAt) {
    const TempMachineRoot root;
    SCOPED_TRACE(scenario.name + (crashAt ? ", crash at point " + std::to_string(*crashAt)
                                          : ", power cut after the step"));
    scenario.prepare();
    RunOutcome outcome;
    {
        // The inner scope ends the fake before the check, which therefore runs without it.
        PowerCutFileSystem disk(root.Path(), crashAt);
        scenario.run();
        outcome = {disk.CrashPoints(), disk.Crashed()};
        disk.PowerCut();
    }
    scenario.check();
    return outcome;
}

}  // namespace

int RunAtEveryCrashPoint(const CrashScenario& scenario) {
    const int points = RunOnce(scenario, std::nullopt).points;
    // Starts at 1 for the cut after the whole step, made by the counting run. With 5 points that
    // all crash, the result is 6.
    int covered = 1;
    for (int point = 1; point <= points && !::testing::Test::HasFatalFailure(); ++point) {
        // A repeat that ends without reaching its point is not counted.
        if (RunOnce(scenario, point).crashed)
            ++covered;
    }
    std::cout << "[ crash points ] " << scenario.name << ": " << covered << " covered (" << points
              << " reached by the step, and the cut after it)" << std::endl;
    return covered;
}

}  // namespace TestSupport
