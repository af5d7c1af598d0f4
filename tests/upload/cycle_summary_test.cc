// The upload cycle's summary: its file round-trips and refuses what it did not write, and the
// uploader records each cycle's files per level and its report's fate in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine_facts.h"
#include "tests/support/system_time.h"
#include "tests/upload/uploader_fixture.h"
#include "upload/cycle_summary.h"

namespace {

using NorvakNetworkTrackingService::ParseUploadCycleSummary;
using NorvakNetworkTrackingService::ReadUploadCycleSummary;
using NorvakNetworkTrackingService::ReportOutcome;
using NorvakNetworkTrackingService::UploadCycleSummary;
using NorvakNetworkTrackingService::UploadCycleSummaryPath;
using NorvakNetworkTrackingService::UploadCycleSummaryToJson;
using NorvakNetworkTrackingService::WriteUploadCycleSummary;
using UploadTest::SentRequest;
using UploadTest::Status;

TEST(CycleSummaryFile, WrittenSummaryReadsBackPrivately) {
    TestSupport::TempMachineRoot root;
    EXPECT_FALSE(ReadUploadCycleSummary());
    const UploadCycleSummary summary{1700000000, {{3, 1}, {0, 2}}, ReportOutcome::Failed, 503};
    ASSERT_EQ(WriteUploadCycleSummary(summary), Platform::Error::Success);
    EXPECT_EQ(ReadUploadCycleSummary(), summary);
    struct stat status {};
    ASSERT_EQ(::stat(UploadCycleSummaryPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A second write replaces the first.
    const UploadCycleSummary next{1700000100, {}, ReportOutcome::UploadsRefused, 0};
    ASSERT_EQ(WriteUploadCycleSummary(next), Platform::Error::Success);
    EXPECT_EQ(ReadUploadCycleSummary(), next);
}

TEST(CycleSummaryFile, EveryOutcomeRoundTripsAndForeignTextIsRefused) {
    for (const ReportOutcome outcome :
         {ReportOutcome::Sent, ReportOutcome::Refused, ReportOutcome::Failed,
          ReportOutcome::NothingToReport, ReportOutcome::UploadsRefused, ReportOutcome::Stopped}) {
        const UploadCycleSummary summary{42, {{1, 0}}, outcome, 200};
        EXPECT_EQ(ParseUploadCycleSummary(UploadCycleSummaryToJson(summary)), summary);
    }
    for (const char* text : {
             "",
             "[]",
             "not json",
             R"({"finishedUnixSeconds":1,"levels":[],"reportStatus":0})",
             R"({"finishedUnixSeconds":1,"levels":[],"report":"lost","reportStatus":0})",
             R"({"finishedUnixSeconds":"1","levels":[],"report":"sent","reportStatus":0})",
             R"({"finishedUnixSeconds":1,"levels":[{"sent":1}],"report":"sent","reportStatus":0})",
         })
        EXPECT_FALSE(ParseUploadCycleSummary(text)) << text;
}

class CycleSummaryOfUploader : public UploadTest::UploaderFixture {};

TEST_F(CycleSummaryOfUploader, CountsFilesPerLevelAndTheReportStatus) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    WriteExportFile("ActivityLog_PowerEvents0.csv");
    WriteExportFile("__ActivityLog_UserInteractions.csv");
    // The level-2 file fails, the two at level 0 are taken; the report gets 503.
    client_->SetAnswer([](const SentRequest& request, const Platform::Event*) {
        if (request.method == Platform::Http::Method::Get)
            return Status(503);
        return Status(request.fileName.starts_with("__") ? 500 : 200);
    });
    const std::int64_t before = TestSupport::UnixSecondsNow();
    MakeUploader(100, /*maxUploadRetries=*/2)->UploadFilesAndReport();
    const auto summary = ReadUploadCycleSummary();
    ASSERT_TRUE(summary);
    EXPECT_GE(summary->finishedUnixSeconds, before);
    EXPECT_LE(summary->finishedUnixSeconds, TestSupport::UnixSecondsNow());
    EXPECT_EQ(summary->levels,
              (std::vector<UploadCycleSummary::LevelFiles>{{2, 0}, {0, 0}, {0, 1}}));
    EXPECT_EQ(summary->report, ReportOutcome::Failed);
    EXPECT_EQ(summary->reportStatus, 503);
}

TEST_F(CycleSummaryOfUploader, ReportOutcomes) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> reportAnswer;  // nothing: no report is asked for
        bool refusedBefore;
        ReportOutcome outcome;
        std::int32_t status;
    };
    for (const Case& c : {
             Case{"sent", 200, false, ReportOutcome::Sent, 200},
             Case{"401", 401, false, ReportOutcome::Refused, 401},
             Case{"no files", std::nullopt, false, ReportOutcome::NothingToReport, 0},
             Case{"refused before", 200, true, ReportOutcome::UploadsRefused, 0},
         }) {
        SCOPED_TRACE(c.name);
        NorvakNetworkTrackingService::SetUTCTimeFirstUpload(
            c.refusedBefore ? NorvakNetworkTrackingService::kUploadRefusedByServer : 0);
        if (c.reportAnswer)
            WriteExportFile("ActivityLog_PowerEvents.csv");
        const std::int32_t answer = c.reportAnswer.value_or(200);
        client_->SetAnswer([answer](const SentRequest& request, const Platform::Event*) {
            return Status(request.method == Platform::Http::Method::Get ? answer : 200);
        });
        MakeUploader()->UploadFilesAndReport();
        const auto summary = ReadUploadCycleSummary();
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->report, c.outcome);
        EXPECT_EQ(summary->reportStatus, c.status);
        std::filesystem::remove(ExportPath("ActivityLog_PowerEvents.csv"));
    }
}

}  // namespace
