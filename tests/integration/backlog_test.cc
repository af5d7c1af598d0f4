// Events that wait in a log file when the service starts (written into the session a killed run
// left) are stored at once, not at the first periodic pass ten seconds after the start.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::Compare;
using TestSupport::EmitterReport;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;
using TestSupport::StoredNumbers;

// Well before the first periodic pass, which comes 10 s after the collections start (and so
// later than 10 s after the service took over its stop signals).
constexpr auto kBeforeThePeriodicPass = 8s;

TEST(Backlog, EventsWrittenWhileTheServiceWasDownAreStoredAtTheStart) {
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    service.Kill();
    // The sessions the killed run left take the events.
    std::vector<EmitterReport> reports;
    for (const auto* collection : TestSupport::kNumberedCollections) {
        reports.push_back(NumberedEmitter(*collection, 1, 200, 0).Wait());
        EXPECT_TRUE(reports.back().unsure.empty()) << "written while no session ran";
    }

    service.Start();
    const bool stored = TestSupport::WaitUntil(
        [&] {
            for (std::size_t i = 0; i < reports.size(); ++i) {
                const auto& collection = *TestSupport::kNumberedCollections[i];
                if (Compare({reports[i]}, StoredNumbers(service.Database(), collection)).missing >
                    0)
                    return false;
            }
            return true;
        },
        kBeforeThePeriodicPass, 100ms);
    EXPECT_TRUE(stored) << "the backlog waited for the periodic pass";
    service.Stop();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const auto& collection = *TestSupport::kNumberedCollections[i];
        const auto tally = Compare({reports[i]}, StoredNumbers(service.Database(), collection));
        EXPECT_EQ(tally.stored, 200) << collection.table;
        EXPECT_EQ(tally.duplicated, 0) << collection.table;
    }
}

}  // namespace
