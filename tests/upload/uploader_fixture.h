#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "platform/eventlog/event_log.h"
#include "platform/types/guid.h"
#include "tests/db/database_fixture.h"
#include "tests/support/temp_root.h"
#include "tests/upload/fake_http_client.h"
#include "upload/activitylogdbuploader.h"
#include "utils/paths.h"
#include "utils/registry.h"
#include "utils/time_text.h"

// The database fixture's machine root (with the firmware facts "Model 7 & Co" by "Maker" added)
// and an open activity database holding this run's machine row,
// upload URLs on "upload.test" (one path per table), UTC as the local zone, and a fake HTTP
// client behind every uploader the test makes.
namespace UploadTest {

using NorvakNetworkTrackingService::ActivityLogDB;
using NorvakNetworkTrackingService::ActivityLogDBUploader;

inline constexpr wchar_t kServiceCfgKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG";
inline constexpr wchar_t kProductKey[] = L"SOFTWARE\\TesraNetworks";
using DatabaseTest::kProductVersion;
inline constexpr wchar_t kReportUrl[] = L"https://upload.test/uploadcomplete.php";

// Each table's URL path on the test server.
inline const std::vector<std::pair<std::wstring, std::string>> kTableUrls = {
    {L"ServerUploadURL_UserInteractions", "/useabilitystats.php"},
    {L"ServerUploadURL_AppDomainStatistics", "/releasedailyactivity.php"},
    {L"ServerUploadURL_IntelligenceEvents", "/aievents.php"},
    {L"ServerUploadURL_InstalledSoftware", "/installedsoftware.php"},
    {L"ServerUploadURL_PowerEvents", "/powerevents.php"},
};

// The time text of the current time moved by the given seconds.
inline std::string TimeText(std::int64_t offsetSeconds) {
    const std::wstring text = Utils::TimeToText(std::time(nullptr) + offsetSeconds);
    return std::string(text.begin(), text.end());
}
inline std::string Yesterday() {
    return TimeText(-86400);
}
inline std::string Today() {
    return TimeText(0);
}

class UploaderFixture : public DatabaseTest::DatabaseFixture {
  protected:
    UploaderFixture() {
        // The firmware's model and manufacturer, as every test of the program sees them (the
        // service caches them for the life of the process).
        std::filesystem::create_directories(sysfs_ / "class/dmi/id");
        std::ofstream(sysfs_ / "class/dmi/id/product_name") << "Model 7 & Co\n";
        std::ofstream(sysfs_ / "class/dmi/id/sys_vendor") << "Maker\n";
        for (const auto& [value, path] : kTableUrls)
            SetUrl(value, L"https://upload.test" + std::wstring(path.begin(), path.end()));
        SetUrl(L"ServerUploadURL_CompleteWithInfo", kReportUrl);
        OpenAndCreate(*database_);
        EXPECT_TRUE(database_->TableInsertIntoMachineData(Platform::Guid::NewRandom(), L"AT",
                                                          L"Model 7 & Co", L"Maker", 0, 0));
    }

    static void SetUrl(const std::wstring& value, const std::wstring& url) {
        ASSERT_TRUE(Utils::WriteRegistryString(Utils::RegistryRoot::LocalMachine, kServiceCfgKey,
                                               value, url));
    }

    std::unique_ptr<ActivityLogDBUploader> MakeUploader(std::int32_t maxFilesToSave = 100,
                                                        std::int32_t maxUploadRetries = 4,
                                                        std::int32_t initialMaxDelaySec = 1,
                                                        std::int32_t intervalSec = 604800) {
        return std::make_unique<ActivityLogDBUploader>(kProductVersion, database_, intervalSec,
                                                       initialMaxDelaySec, maxFilesToSave,
                                                       maxUploadRetries, client_);
    }

    // Power events at the time, with the Types 1 to count.
    void InsertPowerEvent(const std::string& time, int count = 1) {
        ASSERT_TRUE(database_->ExecuteSQL(
            L"insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, BatteryLifePercent, "
            L"SystemStatusFlag) with recursive n(i) as (select 1 union all select i + 1 from n "
            L"where i < " +
            std::to_wstring(count) + L") select '" + std::wstring(time.begin(), time.end()) +
            L"', i, 1, 0, 80, 0 from n"));
    }

    std::filesystem::path ExportPath(const std::string& name) const { return directory_ / name; }
    void WriteExportFile(const std::string& name, const std::string& content = "a, b\r\n") const {
        std::ofstream(ExportPath(name), std::ios::binary) << content;
    }
    // The names of the CSV files in the activity-log directory.
    std::set<std::string> ExportFiles() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
            if (entry.path().extension() == ".csv")
                names.insert(entry.path().filename().string());
        }
        return names;
    }

    // The texts of the service's failure entries in the event log.
    static std::vector<std::wstring> FailureTexts() {
        std::vector<std::wstring> texts;
        for (const auto& entry : Platform::EventLog::ReadEntries()) {
            if (entry.eventId == 20 && !entry.strings.empty())
                texts.push_back(entry.strings[0]);
        }
        return texts;
    }

    std::filesystem::path sysfs_ = root_.Path() / "sys";
    TestSupport::ScopedEnvironment sysfsVariable_{"NORVAK_SYSFS", sysfs_.string()};
    std::shared_ptr<ActivityLogDB> database_ = std::make_shared<ActivityLogDB>();
    std::shared_ptr<FakeHttpClient> client_ = std::make_shared<FakeHttpClient>();
};

}  // namespace UploadTest
