// The upload-complete report: when it is sent, what it says, and what the server's answer does
// to UTCTimeFirstUpload.
#include <map>

#include "machine/machine_facts.h"
#include "tests/upload/uploader_fixture.h"

namespace UploadTest {
namespace {

using NorvakNetworkTrackingService::GetCurrentTimeValue;
using NorvakNetworkTrackingService::GetUTCTimeFirstUpload;
using NorvakNetworkTrackingService::SetUTCTimeFirstUpload;

// The report's query parameters by name, decoded only as far as the tests need.
std::map<std::string, std::string> ReportParameters(const SentRequest& report) {
    std::map<std::string, std::string> parameters;
    std::string query = report.target.substr(report.target.find('?') + 1);
    std::size_t start = 0;
    while (start < query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        parameters[pair.substr(0, equals)] = pair.substr(equals + 1);
        start = end + 1;
    }
    return parameters;
}

class ReportTest : public UploaderFixture {
  protected:
    std::unique_ptr<ActivityLogDBUploader> uploader_ = MakeUploader();
};

TEST_F(ReportTest, FirstCycleSetsTheFirstUploadTimeAndReportsDayZero) {
    ASSERT_EQ(GetUTCTimeFirstUpload(), 0);
    WriteExportFile("ActivityLog_PowerEvents.csv");
    const std::int64_t before = GetCurrentTimeValue();
    uploader_->UploadFilesAndReport();
    EXPECT_GE(GetUTCTimeFirstUpload(), before);
    EXPECT_LE(GetUTCTimeFirstUpload(), GetCurrentTimeValue());

    const auto reports = client_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Path(), "/uploadcomplete.php");
    const auto parameters = ReportParameters(reports[0]);
    EXPECT_EQ(parameters.at("DaysSinceFirstUpload"), "0");
    EXPECT_EQ(parameters.at("PowerEvents"), "R%3A0%2C0%2C0%2C0%7CC%3A1");
    EXPECT_EQ(parameters.at("UserInteraction"), "R%3A0%2C0%2C0%2C0%7CC%3A0");
    EXPECT_EQ(parameters.at("SystemModel"), "Model%207%20%26%20Co");
    // Eleven parameters in their fixed order.
    EXPECT_EQ(reports[0].target.substr(0, reports[0].target.find("&GUID=")),
              "/uploadcomplete.php?SysVersion=2.1.1024");
    const std::string order = reports[0].target;
    std::size_t at = 0;
    for (const char* name :
         {"SysVersion=", "&GUID=%7B", "&SystemModel=", "&SystemManufacturer=", "&Country=",
          "&DaysSinceFirstUpload=", "&UserInteraction=", "&AppDomainStatistics=",
          "&IntelligenceEvents=", "&InstalledSoftware=", "&PowerEvents="}) {
        const std::size_t next = order.find(name, at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next;
    }
}

TEST_F(ReportTest, DayCountIsWholeDaysSinceTheFirstUpload) {
    for (const auto& [ageSeconds, days] : std::vector<std::pair<std::int64_t, const char*>>{
             {7 * 86400 + 5, "7"}, {86400 - 60, "0"}, {30 * 86400, "30"}}) {
        SetUTCTimeFirstUpload(GetCurrentTimeValue() - ageSeconds);
        WriteExportFile("ActivityLog_PowerEvents.csv");
        client_->Clear();
        uploader_->UploadFilesAndReport();
        const auto reports = client_->Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(ReportParameters(reports[0]).at("DaysSinceFirstUpload"), days) << ageSeconds;
    }
}

TEST_F(ReportTest, NothingToReportSendsNothing) {
    uploader_->UploadFilesAndReport();
    EXPECT_TRUE(client_->Requests().empty());

    // One success and one failure at level 0 cancel out.
    WriteExportFile("ActivityLog_PowerEvents.csv");
    WriteExportFile("ActivityLog_UserInteractions.csv");
    client_->SetAnswer([](const SentRequest& request, const Platform::Event*) {
        return request.fileName == "ActivityLog_PowerEvents.csv" ? Status(200) : Status(500);
    });
    uploader_->UploadFilesAndReport();
    EXPECT_EQ(client_->PostedFileNames().size(), 2u);
    EXPECT_TRUE(client_->Reports().empty());
}

TEST_F(ReportTest, OneSuccessAtLevelThreeIsReportedInItsPlace) {
    WriteExportFile("___ActivityLog_PowerEvents.csv");
    uploader_->UploadFilesAndReport();
    const auto reports = client_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    const auto parameters = ReportParameters(reports[0]);
    EXPECT_EQ(parameters.at("PowerEvents"), "R%3A0%2C1%2C0%2C0%7CC%3A0");  // R:0,1,0,0|C:0
    for (const char* other :
         {"UserInteraction", "AppDomainStatistics", "IntelligenceEvents", "InstalledSoftware"})
        EXPECT_EQ(parameters.at(other), "R%3A0%2C0%2C0%2C0%7CC%3A0") << other;
}

TEST_F(ReportTest, WithoutRetryLevelsTheResultHasNoRetryCounts) {
    auto uploader = MakeUploader(100, /*maxUploadRetries=*/0);
    WriteExportFile("ActivityLog_PowerEvents.csv");
    WriteExportFile("ActivityLog_PowerEvents0.csv");
    uploader->UploadFilesAndReport();
    const auto reports = client_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ReportParameters(reports[0]).at("PowerEvents"), "R%3A%7CC%3A2");  // R:|C:2
}

TEST_F(ReportTest, Answer401SwitchesUploadingOffForGood) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    client_->SetAnswer([](const SentRequest& request, const Platform::Event*) {
        return request.method == Platform::Http::Method::Get ? Status(401) : Status(200);
    });
    uploader_->UploadFilesAndReport();
    EXPECT_EQ(GetUTCTimeFirstUpload(), -1);
    EXPECT_TRUE(FailureTexts().empty());

    // The next cycle still saves its rows, but sends nothing and leaves every file in place.
    client_->Clear();
    InsertPowerEvent(Yesterday());
    WriteExportFile("_ActivityLog_UserInteractions.csv");
    uploader_->BackgroundThreadDoWork();
    EXPECT_TRUE(client_->Requests().empty());
    EXPECT_EQ(ExportFiles(), (std::set<std::string>{"ActivityLog_PowerEvents.csv",
                                                    "_ActivityLog_UserInteractions.csv"}));
    EXPECT_EQ(GetUTCTimeFirstUpload(), -1);
}

TEST_F(ReportTest, OtherAnswersAreLoggedWithTheStatusAsUnsigned) {
    for (const auto& [answer, text] :
         std::vector<std::pair<Platform::Http::Response, std::wstring>>{
             {Status(500), L"500"}, {NoStatus(), L"4294967295"}, {Status(200), L""}}) {
        WriteExportFile("ActivityLog_PowerEvents.csv");
        client_->SetAnswer([answer](const SentRequest& request, const Platform::Event*) {
            return request.method == Platform::Http::Method::Get ? answer : Status(200);
        });
        const auto before = FailureTexts().size();
        uploader_->UploadFilesAndReport();
        const auto failures = FailureTexts();
        if (text.empty()) {
            EXPECT_EQ(failures.size(), before);
        } else {
            ASSERT_EQ(failures.size(), before + 1);
            EXPECT_EQ(failures.back(), L"Error Uploading Upload Complete Statistics/Data " +
                                           std::wstring(kReportUrl) + L" " + text);
        }
        EXPECT_GT(GetUTCTimeFirstUpload(), 0);
    }
}

TEST_F(ReportTest, FirstUploadTimeAheadByADaySkipsTheCycle) {
    SetUTCTimeFirstUpload(GetCurrentTimeValue() + 86400 + 43200);
    WriteExportFile("ActivityLog_PowerEvents.csv");
    uploader_->UploadFilesAndReport();
    EXPECT_TRUE(client_->Requests().empty());
    EXPECT_EQ(ExportFiles(), std::set<std::string>{"ActivityLog_PowerEvents.csv"});
}

}  // namespace
}  // namespace UploadTest
