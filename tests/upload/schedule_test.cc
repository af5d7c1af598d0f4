// The uploader's thread: the drawn delay, cycles after each Start, stops that end waits and
// transfers at once, and the trace lines around every cycle.
#include <chrono>

#include "tests/support/wait.h"
#include "tests/upload/uploader_fixture.h"
#include "tests/upload/uploader_trace.h"

namespace UploadTest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestSupport::WaitUntil;

class ScheduleTest : public UploaderFixture {
  protected:
    // Gives up with false after 10 s, so callers assert on it before looking at any result.
    bool AwaitPosts(std::size_t count) {
        return WaitUntil([&] { return client_->PostedFileNames().size() >= count; }, 10s);
    }
};

TEST_F(ScheduleTest, DrawnDelayLiesWithinItsBoundAndStaysForTheObject) {
    // A bound of 1 leaves a single possible draw, because 1 is also the lower limit, so the exact
    // value can be checked here. A bound of 300 allows just a range check.
    EXPECT_EQ(MakeUploader(100, 4, /*initialMaxDelaySec=*/1)->StartDelaySec(), 1);
    auto uploader = MakeUploader(100, 4, /*initialMaxDelaySec=*/300);
    const std::int32_t delay = uploader->StartDelaySec();
    EXPECT_GE(delay, 1);
    EXPECT_LE(delay, 300);
    uploader->Start();
    uploader->Stop();
    uploader->Start();
    uploader->Stop();
    EXPECT_EQ(uploader->StartDelaySec(), delay);
}

TEST_F(ScheduleTest, EveryStartRunsACycleAfterTheDelay) {
    // The fixture's defaults give a bound of 1, so the delay is exactly 1 s, and an interval of
    // 604800 s, so no second cycle can come from the interval while the test runs.
    auto uploader = MakeUploader();
    WriteExportFile("ActivityLog_PowerEvents.csv");
    const auto started = Clock::now();
    uploader->Start();
    ASSERT_TRUE(AwaitPosts(1));
    EXPECT_GE(Clock::now() - started, 900ms);

    // Off and on again: a new cycle after the same delay, although one just ran.
    uploader->Stop();
    // The second cycle needs a file to post, or the wait below would time out. The count covers
    // both runs, hence 2 and not 1.
    WriteExportFile("ActivityLog_PowerEvents.csv");
    uploader->Start();
    ASSERT_TRUE(AwaitPosts(2));
    uploader->Stop();
}

TEST_F(ScheduleTest, StopDuringTheIntervalReturnsAtOnce) {
    auto uploader = MakeUploader();
    WriteExportFile("ActivityLog_PowerEvents.csv");
    uploader->Start();
    ASSERT_TRUE(AwaitPosts(1));
    // A post is recorded before its cycle is over. Waiting for the report as well lets Stop meet
    // the interval wait rather than a transfer.
    ASSERT_TRUE(WaitUntil([&] { return client_->Reports().size() == 1; }, 10s));
    const auto stopping = Clock::now();
    uploader->Stop();
    EXPECT_LT(Clock::now() - stopping, 2s);
    EXPECT_FALSE(uploader->IsRunning());
}

TEST_F(ScheduleTest, StopAbortsAHangingTransferAndLeavesItsFile) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    WriteExportFile("ActivityLog_PowerEvents0.csv");
    // Holds the transfer until the abort event is signalled, or for 60 s at most. A Stop that left
    // the event unsignalled would have to sit out that time and miss the 2 s bound below.
    client_->SetAnswer([](const SentRequest&, const Platform::Event* abort) {
        Platform::Http::Response response;
        if (Platform::WaitFor(*abort, 60s) == Platform::WaitStatus::Signalled)
            response.aborted = true;
        return response;
    });
    auto uploader = MakeUploader();
    uploader->Start();
    ASSERT_TRUE(AwaitPosts(1));
    const auto stopping = Clock::now();
    uploader->Stop();
    EXPECT_LT(Clock::now() - stopping, 2s);

    // Neither moved nor counted nor reported, and the second file was never tried.
    EXPECT_EQ(ExportFiles(), (std::set<std::string>{"ActivityLog_PowerEvents.csv",
                                                    "ActivityLog_PowerEvents0.csv"}));
    EXPECT_EQ(client_->PostedFileNames(), std::vector<std::string>{"ActivityLog_PowerEvents.csv"});
    EXPECT_TRUE(client_->Reports().empty());
    EXPECT_TRUE(FailureTexts().empty());
}

class ScheduleTraceTest : public ScheduleTest {
  protected:
    void SetUp() override { ASSERT_TRUE(trace_.Start()); }
    void TearDown() override { trace_.Stop(); }
    std::vector<std::wstring> Messages() const { return trace_.Messages(); }

    UploaderTrace trace_{root_.Path() / "trace.etl"};
};

TEST_F(ScheduleTraceTest, RunningAndEndingBracketEveryCycle) {
    auto uploader = MakeUploader(10, 4, /*initialMaxDelaySec=*/7);
    InsertPowerEvent(Today());
    // Called directly on the test's thread, so neither the start delay nor the interval applies
    // and exactly two cycles run.
    uploader->BackgroundThreadDoWork();
    uploader->BackgroundThreadDoWork();

    const auto messages = Messages();
    ASSERT_FALSE(messages.empty());
    // The traced wait is the bound of 7 passed in, not the drawn delay, which can be anything from
    // 1 to 7.
    EXPECT_EQ(messages.front(), L"ActivityLogDBUploader Initialization --  file " +
                                    database_->DatabasePath() +
                                    L" lTimeoutSec 604800 lWaitBeforeStartingSec 7 "
                                    L"lMaxFilesToSave 10");
    std::vector<std::wstring> brackets;
    for (const auto& message : messages) {
        if (message.find(L"BackgroundThreadDoWork") != std::wstring::npos)
            brackets.push_back(message);
    }
    const std::wstring running =
        L"ActivityLogDBUploader::BackgroundThreadDoWork  Running >>>>>>>>>>";
    const std::wstring ending =
        L"ActivityLogDBUploader::BackgroundThreadDoWork  Ending  <<<<<<<<<<";
    EXPECT_EQ(brackets, (std::vector<std::wstring>{running, ending, running, ending}));
    // The row inserted above is dated today, yet the cycle finds no records: rows of the current
    // day are not exported yet.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        L"No Records in DB for PowerEvents so not saving to CSV"),
              messages.end());
}

TEST_F(ScheduleTraceTest, FailedReportTracesTheSignedStatus) {
    auto uploader = MakeUploader();
    for (const auto& [answer, status] :
         std::vector<std::pair<Platform::Http::Response, std::wstring>>{{Status(500), L"500"},
                                                                        {NoStatus(), L"-1"}}) {
        // Posts succeed with 200 and just the report's GET gets the failing answer, so the traced
        // failure belongs to the report.
        client_->SetAnswer([answer](const SentRequest& request, const Platform::Event*) {
            return request.method == Platform::Http::Method::Get ? answer : Status(200);
        });
        WriteExportFile("ActivityLog_PowerEvents.csv");
        uploader->UploadFilesAndReport();
        // The session runs on through both rounds. The differing statuses, 500 and -1, keep the
        // second search from matching the first round's line.
        const auto messages = Messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(),
                            L"SendInfoToDestination URL=" + std::wstring(kReportUrl) +
                                L"    Failure    Status=" + status),
                  messages.end())
            << status;
    }
}

}  // namespace
}  // namespace UploadTest
