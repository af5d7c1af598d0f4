#pragma once

#include <functional>
#include <string>

// Runs one step of the code under test once for every crash point it reaches, each time on a
// fresh machine root under a PowerCutFileSystem that crashes at that point, then once more with
// a power cut after the whole step; after each cut the check restarts the code with fresh
// objects and looks at what survived. Use:
//
//   TestSupport::CrashScenario scenario;
//   scenario.name = "hive write";
//   scenario.prepare = [&] { /* the state before the step, durable: written without the fake */ };
//   scenario.run = [&] { /* the step; notes what it acknowledged; tears down all it made */ };
//   scenario.check = [&] { /* fresh objects: every acknowledged change there once, it starts */ };
//   EXPECT_GT(TestSupport::RunAtEveryCrashPoint(scenario), 0);
//
// The machine root (NORVAK_ROOT) is new for every run and gone after its check. Each run's crash
// point shows in the failures of its check (a scoped trace), and the number of crash points
// covered is printed and returned. On the test's thread; one scenario at a time.
namespace TestSupport {

struct CrashScenario {
    std::string name;
    std::function<void()> prepare;
    std::function<void()> run;
    std::function<void()> check;
};

// The crash points covered: those at which a run crashed, and the cut after the last one.
int RunAtEveryCrashPoint(const CrashScenario& scenario);

}  // namespace TestSupport
