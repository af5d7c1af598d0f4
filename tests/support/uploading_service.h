#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/collection_server.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/temp_root.h"

namespace TestSupport {

// "YYYY-MM-DD HH:MM:SS" in UTC, moved by the given seconds.
inline std::string UtcText(std::int64_t offsetSeconds) {
    const std::time_t time = std::time(nullptr) + offsetSeconds;
    std::tm fields{};
    ::gmtime_r(&time, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

// Each look at the service starts a process (norvakctl, sqlite3): no need to look more often.
inline constexpr auto kPoll = std::chrono::milliseconds(50);

// The service in process mode under a fresh machine root, registered, with the firmware facts
// "Model 7 & Co" by "Maker", upload URLs on "upload.test" (one path per table) reaching the
// collection server, a first cycle one second after each start, two retry levels and ten slots.
// Each test starts and stops the service as it needs; a running one is stopped at the end.
class UploadingService : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode,
                  0);
        std::filesystem::create_directories(sysfs_ / "class/dmi/id");
        std::ofstream(sysfs_ / "class/dmi/id/product_name") << "Model 7 & Co\n";
        std::ofstream(sysfs_ / "class/dmi/id/sys_vendor") << "Maker\n";
        for (const auto& [value, path] : std::vector<std::pair<std::string, std::string>>{
                 {"ServerUploadURL_UserInteractions", "/useabilitystats.php"},
                 {"ServerUploadURL_AppDomainStatistics", "/releasedailyactivity.php"},
                 {"ServerUploadURL_IntelligenceEvents", "/aievents.php"},
                 {"ServerUploadURL_InstalledSoftware", "/installedsoftware.php"},
                 {"ServerUploadURL_PowerEvents", "/powerevents.php"},
                 {"ServerUploadURL_CompleteWithInfo", "/uploadcomplete.php"}})
            SetRegistry(kServiceCfgKey, value, "REG_SZ", "https://upload.test" + path);
        SetRegistry(kServiceCfgKey, "UploadConnectTo", "REG_SZ", server_.ConnectTo());
        SetRegistry(kServiceCfgKey, "UploadCAFile", "REG_SZ", server_.CaFile().string());
        SetRegistry(kServiceCfgKey, "UploadStallTimeoutSec", "REG_DWORD", "60");
        SetRegistry(kServiceCfgKey, "InitialMaxDelayToStartSec", "REG_DWORD", "1");
        SetRegistry(kServiceCfgKey, "MaxUploadRetries", "REG_DWORD", "2");
        SetRegistry(kServiceCfgKey, "MaxFilesToSave", "REG_DWORD", "10");
    }

    void TearDown() override {
        if (service_)
            StopService();
    }

    static void SetRegistry(const std::string& key, const std::string& name,
                            const std::string& type, const std::string& data) {
        const auto set = RunProcess(BinaryPath("norvakctl"), {"reg", "set", key, name, type, data});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    static std::string GetRegistry(const std::string& key, const std::string& name) {
        return RunProcess(BinaryPath("norvakctl"), {"reg", "get", key, name}).out;
    }

    void StartService() {
        service_ = std::make_unique<ChildProcess>(
            BinaryPath("norvaknetworktrackingservice"), std::vector<std::string>{},
            std::map<std::string, std::optional<std::string>>{{"TZ", "UTC"},
                                                              {"NORVAK_SYSFS", sysfs_.string()},
                                                              {"LANG", "de_AT.UTF-8"},
                                                              {"LC_ALL", std::nullopt},
                                                              {"LC_ADDRESS", std::nullopt}});
        ASSERT_TRUE(service_->WaitForSignalBlocked(SIGINT, std::chrono::seconds(30)))
            << service_->Err();
    }

    // Stops in order and returns how long the stop took.
    std::chrono::steady_clock::duration StopService() {
        const auto stopping = std::chrono::steady_clock::now();
        service_->Signal(SIGINT);
        const auto result = service_->Wait(std::chrono::seconds(60));
        const auto took = std::chrono::steady_clock::now() - stopping;
        EXPECT_TRUE(result.has_value());
        if (result) {
            EXPECT_EQ(result->exitCode, 0) << result->err;
        }
        service_.reset();
        return took;
    }

    std::filesystem::path ActivityLog() const {
        return root_.Path() / "var/lib/TesraNetworks/Norvak/ActivityLog";
    }
    // The query's output; empty while another connection holds the database.
    std::string TrySql(const std::string& statement) const {
        return RunProcess("/usr/bin/sqlite3",
                          {"-cmd", ".timeout 10000", (ActivityLog() / "ActivityLog.db").string(),
                           statement})
            .out;
    }
    std::string Sql(const std::string& statement) const {
        const auto result = RunProcess("/usr/bin/sqlite3",
                                       {(ActivityLog() / "ActivityLog.db").string(), statement});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
    // Creates the database as the service would and stops it again.
    void CreateDatabase() {
        SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "0");
        StartService();
        StopService();
    }
    // A database holding rows of yesterday, the server answering the path as told, and
    // uploading on for the next start.
    void PrepareRowsOfYesterday(int rows, const std::string& path, const std::string& answer) {
        CreateDatabase();
        InsertPowerEvents(0, rows, UtcText(-86400));
        server_.SetAnswer(path, answer);
        SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "1");
    }
    std::set<std::string> ExportFiles() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(ActivityLog())) {
            if (entry.path().extension() == ".csv")
                names.insert(entry.path().filename().string());
        }
        return names;
    }
    // Power events with the Types first to first + count - 1, all at the time.
    void InsertPowerEvents(int first, int count, const std::string& time) {
        Sql("insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, BatteryLifePercent, "
            "SystemStatusFlag) with recursive n(i) as (select " +
            std::to_string(first) + " union all select i + 1 from n where i < " +
            std::to_string(first + count - 1) + ") select '" + time + "', i, 1, 0, 80, 0 from n;");
    }
    static void Emit(const std::vector<std::string>& args) {
        std::vector<std::string> all{"trace", "emit"};
        all.insert(all.end(), args.begin(), args.end());
        const auto emitted = RunProcess(BinaryPath("norvakctl"), all);
        ASSERT_EQ(emitted.exitCode, 0) << emitted.err;
    }

    TestSupport::TempMachineRoot root_;
    std::filesystem::path sysfs_ = root_.Path() / "sys";
    CollectionServer server_{root_.Path() / "server"};
    std::unique_ptr<ChildProcess> service_;
};

}  // namespace TestSupport
