// A steady rate that fills the circular log file faster than one pass every 10 seconds reads it
// (the file holds about 18,000 events, 5,000 a second wrap it in under 4 seconds): the writers
// bring the passes forward, so every event becomes a row and none is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::Compare;
using TestSupport::EmitterReport;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;
using TestSupport::StoredNumbers;
using TestSupport::Tally;

const auto& kCollection = TestSupport::kAppDomain;
constexpr int kEmitters = 4;
constexpr long long kNumbersPerEmitter = 1'000'000;
constexpr long long kEvents = 60'000;  // 12 seconds at the rate
constexpr long long kEventsPerSecond = 5'000;

TEST(EarlyPass, ASteadyRateThatWrapsTheFileBetweenIntervalsLosesNoEvent) {
    const TestSupport::ScopedEnvironment onTheDisk{"TMPDIR", "/tmp"};
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    std::vector<std::unique_ptr<NumberedEmitter>> emitters;
    for (int i = 0; i < kEmitters; ++i)
        emitters.push_back(
            std::make_unique<NumberedEmitter>(kCollection, i * kNumbersPerEmitter + 1,
                                              kEvents / kEmitters, kEventsPerSecond / kEmitters));
    std::vector<EmitterReport> reports;
    for (auto& emitter : emitters)
        reports.push_back(emitter->Wait(2min));

    Tally tally;
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            tally = Compare(reports, StoredNumbers(service.Database(), kCollection));
            return tally.missing == 0;
        },
        60s, 1s))
        << tally.missing << " events have no row";
    EXPECT_EQ(ProcessModeService::SessionLost(kCollection.session), 0u);
    service.Stop();

    tally = Compare(reports, StoredNumbers(service.Database(), kCollection));
    EXPECT_EQ(tally.written, kEvents);
    EXPECT_EQ(tally.stored, kEvents);
    EXPECT_EQ(tally.duplicated, 0) << "first duplicated number " << tally.firstDuplicated;
    EXPECT_EQ(ProcessModeService::EventsReportedOverwritten(), 0u);
}

}  // namespace
