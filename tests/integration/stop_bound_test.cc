// A stop or a switch-off with many events waiting in the log files: the last pass stores for a
// bounded time and leaves the rest in the file, which the next start or switch-on goes on
// writing and stores then, each event once. Every stop signal of process mode ends the run in
// order, after a last pass over what was written just before.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/signal_names.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestSupport::Compare;
using TestSupport::EmitterReport;
using TestSupport::NumberedCollection;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;
using TestSupport::StoredNumbers;
using TestSupport::Tally;

const std::vector<const NumberedCollection*> kEveryCollection{
    &TestSupport::kIntelligence, &TestSupport::kAppDomain, &TestSupport::kUserInteraction};
const std::vector<const NumberedCollection*> kOptionalCollections{&TestSupport::kAppDomain,
                                                                  &TestSupport::kUserInteraction};

// A bound of the stop as a correctness property: the last pass stores for 3 s at most.
constexpr auto kStopBound = 15s;

// Writes the events of each collection at once and waits for the writers.
std::vector<EmitterReport> WriteEvents(const std::vector<const NumberedCollection*>& collections,
                                       long long eachCollection) {
    std::vector<std::unique_ptr<NumberedEmitter>> emitters;
    for (const auto* collection : collections) {
        emitters.push_back(std::make_unique<NumberedEmitter>(*collection, 1, eachCollection, 0));
    }
    std::vector<EmitterReport> reports;
    for (auto& emitter : emitters) {
        reports.push_back(emitter->Wait());
        EXPECT_TRUE(reports.back().unsure.empty()) << "written while no session ran";
    }
    return reports;
}

// How the written events turned out, one tally for all collections.
Tally Outcome(const ProcessModeService& service,
              const std::vector<const NumberedCollection*>& collections,
              const std::vector<EmitterReport>& reports) {
    Tally total;
    for (std::size_t i = 0; i < collections.size(); ++i)
        total += Compare({reports[i]}, StoredNumbers(service.Database(), *collections[i]));
    return total;
}

class StopWithBacklog : public testing::TestWithParam<int> {
  protected:
    ProcessModeService service_;
};

TEST_P(StopWithBacklog, EndsWithinTheBoundAndTheNextRunStoresTheRest) {
    service_.Start();
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    // Written well before the first pass, 10 s after the start: all of it waits for the stop.
    const auto reports = WriteEvents(kEveryCollection, 6'667);

    const auto stopping = Clock::now();
    const auto stopped = service_.Stop(GetParam(), 60s);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_LT(Clock::now() - stopping, kStopBound);
    EXPECT_TRUE(ProcessModeService::Sessions().empty());
    const Tally first = Outcome(service_, kEveryCollection, reports);
    EXPECT_GT(first.stored, 0) << "the stop made no last pass";
    EXPECT_EQ(first.duplicated, 0);

    service_.Start();
    service_.Stop();
    const Tally second = Outcome(service_, kEveryCollection, reports);
    EXPECT_EQ(second.written, 20'001);
    EXPECT_EQ(second.missing, 0) << "first missing number " << second.firstMissing;
    EXPECT_EQ(second.duplicated, 0) << "first duplicated number " << second.firstDuplicated;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopWithBacklog, testing::Values(SIGINT, SIGHUP),
                         TestSupport::StopSignalName);

TEST(StopWithBacklogSwitchedOff, SwitchOffEndsWithinTheBoundAndSwitchOnStoresTheRest) {
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    const auto reports = WriteEvents(kOptionalCollections, 10'000);

    const auto switching = Clock::now();
    ASSERT_TRUE(service.SwitchCollections("0", {TestSupport::kIntelligence.session}));
    EXPECT_LT(Clock::now() - switching, kStopBound);
    EXPECT_EQ(Outcome(service, kOptionalCollections, reports).duplicated, 0);

    ASSERT_TRUE(service.SwitchCollections("14", TestSupport::kAllSessions));
    service.Stop();
    service.Start();
    service.Stop();
    const Tally outcome = Outcome(service, kOptionalCollections, reports);
    EXPECT_EQ(outcome.written, 20'000);
    EXPECT_EQ(outcome.missing, 0) << "first missing number " << outcome.firstMissing;
    EXPECT_EQ(outcome.duplicated, 0) << "first duplicated number " << outcome.firstDuplicated;
}

class StopSignal : public testing::TestWithParam<int> {
  protected:
    ProcessModeService service_;
};

TEST_P(StopSignal, EventsWrittenJustBeforeBecomeRowsAndTheSessionsEnd) {
    service_.Start();
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    const auto reports = WriteEvents(kEveryCollection, 100);

    const auto stopped = service_.Stop(GetParam());
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->signal, 0);
    EXPECT_TRUE(ProcessModeService::Sessions().empty());
    const Tally outcome = Outcome(service_, kEveryCollection, reports);
    EXPECT_EQ(outcome.stored, 300);
    EXPECT_EQ(outcome.duplicated, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         TestSupport::StopSignalName);

}  // namespace
