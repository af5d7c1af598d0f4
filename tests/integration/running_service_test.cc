// The service running in process mode, driven as an operator (norvakctl reg) and a sibling
// program (norvakctl trace emit) would: DataCollection starts and stops the optional
// collections and writes one marker row per process, UTCTimeFirstUpload = -1 switches the
// evaluation off, and events written before a stop become rows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::RunProcess;

const std::string kProductKey = "HKLM\\SOFTWARE\\TesraNetworks";
const std::set<std::string> kIntelligenceOnly{"IntelligenceEvents_Activity"};
const std::set<std::string> kAllCollections{
    "AppDomainStatistics_Activity", "IntelligenceEvents_Activity", "UserInteraction_Activity"};

class RunningService : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode,
                  0);
    }

    void TearDown() override {
        if (service_) {
            service_->Signal(SIGINT);
            const auto result = service_->Wait(60s);
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->exitCode, 0) << result->err;
        }
    }

    static void SetRegistry(const std::string& key, const std::string& name,
                            const std::string& type, const std::string& data) {
        const auto set = RunProcess(BinaryPath("norvakctl"), {"reg", "set", key, name, type, data});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }

    // Names of the running trace sessions.
    static std::set<std::string> Sessions() {
        const auto list = RunProcess(BinaryPath("norvakctl"), {"trace", "list"});
        std::set<std::string> names;
        std::istringstream lines(list.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty())
                names.insert(line.substr(0, line.find(' ')));
        }
        return names;
    }

    // Waits until exactly these sessions run; while waiting, writes the switch again whenever
    // given, since the monitor notices a change only once it has armed its watch.
    static bool WaitForSessions(const std::set<std::string>& expected,
                                const std::string& collectionValue = "") {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Sessions() == expected)
                return true;
            if (!collectionValue.empty())
                SetRegistry(kProductKey, "DataCollection", "REG_DWORD", collectionValue);
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    void StartService() {
        service_ = std::make_unique<ChildProcess>(BinaryPath("norvaknetworktrackingservice"),
                                                  std::vector<std::string>{});
        ASSERT_TRUE(service_->WaitForSignalBlocked(SIGINT, 30s)) << service_->Err();
    }

    void StopService() {
        service_->Signal(SIGINT);
        const auto result = service_->Wait(60s);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exitCode, 0) << result->err;
        service_.reset();
    }

    std::string Sql(const std::string& statement) const {
        const auto database =
            root_.Path() / "var/lib/TesraNetworks/Norvak/ActivityLog/ActivityLog.db";
        const auto result = RunProcess("/usr/bin/sqlite3", {database.string(), statement});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    TestSupport::TempMachineRoot root_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(RunningService, DataCollectionStartsAndStopsTheOptionalCollectionsWithOneMarkerRow) {
    StartService();
    ASSERT_TRUE(WaitForSessions(kIntelligenceOnly));

    ASSERT_TRUE(WaitForSessions(kAllCollections, "14"));
    ASSERT_TRUE(WaitForSessions(kIntelligenceOnly, "8"));
    ASSERT_TRUE(WaitForSessions(kAllCollections, "14"));
    StopService();
    EXPECT_TRUE(Sessions().empty());

    // The marker row: written once, the first time the user-interaction bit was seen.
    EXPECT_EQ(Sql("select count(*), Version, Location, Event, EventQualifier, OldValue, NewValue,"
                  " EventSpecific1, EventSpecific2 from UserInteractions"),
              "1||0|0|0|0|0|0|0\n");
}

// Running the binary once more (here to register it again) must not end the sessions of the
// service that runs: every event written after it would be lost.
TEST_F(RunningService, RegisteringAgainLeavesTheRunningCollectionsRunning) {
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "14");
    StartService();
    ASSERT_TRUE(WaitForSessions(kAllCollections));
    const auto registered = RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_EQ(Sessions(), kAllCollections);
}

TEST_F(RunningService, StartUpEvaluationFollowsTheStoredSwitch) {
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "14");
    StartService();
    EXPECT_TRUE(WaitForSessions(kAllCollections));
}

TEST_F(RunningService, WrongTypedSwitchReadsAsItsDefault) {
    SetRegistry(kProductKey, "DataCollection", "REG_SZ", "14");
    StartService();
    EXPECT_TRUE(WaitForSessions(kIntelligenceOnly));
    StopService();
    EXPECT_EQ(Sql("select count(*) from UserInteractions"), "0\n");
}

TEST_F(RunningService, UploadRefusedByTheServerLeavesDataCollectionUnread) {
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "14");
    SetRegistry(kProductKey, "UTCTimeFirstUpload", "REG_QWORD", "-1");
    StartService();
    EXPECT_TRUE(WaitForSessions(kIntelligenceOnly));
    // A change is evaluated too, and still ignored.
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "6");
    // An ignored evaluation leaves no trace, row or event-log entry to wait for, so the check
    // comes after a time well beyond the registry watch's reaction (milliseconds).
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Sessions(), kIntelligenceOnly);
    StopService();
    EXPECT_EQ(Sql("select count(*) from UserInteractions"), "0\n");
}

TEST_F(RunningService, EventsWrittenBeforeAStopBecomeRows) {
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "14");
    StartService();
    ASSERT_TRUE(WaitForSessions(kAllCollections));

    // A sibling program's app/domain statistics event; the stop's last pass stores it without
    // waiting for the 10-second pass.
    const auto emitted =
        RunProcess(BinaryPath("norvakctl"),
                   {"trace", "emit", "--provider", "{02546DB8-2797-47E1-8561-C791CDCABDB0}",
                    "--name", "AppDomainStatistics", "EventType:int32=58", "Name:unicode=Browser",
                    "Up:uint64=1000", "Down:uint64=5000"});
    ASSERT_EQ(emitted.exitCode, 0) << emitted.err;
    StopService();

    EXPECT_EQ(Sql("select Name, Description, BandwidthUp, BandwidthDown, Priority, APScore"
                  " from AppDomainStatistics"),
              "Browser|Browser|1000|5000|0|0\n");
}

// An intelligence event of provider 205's kind whose RSSI tells the events apart.
void EmitIntelligenceEvent(int number) {
    const auto emitted =
        RunProcess(BinaryPath("norvakctl"),
                   {"trace", "emit", "--provider", "{92587F55-35B8-44A6-8A38-EFB7A49321F4}",
                    "--opcode", "205", "EventType:int32=3", "EventCategory:int32=1",
                    "SSID:unicode=HomeNet", "RSSI:int32=" + std::to_string(number)});
    ASSERT_EQ(emitted.exitCode, 0) << emitted.err;
}

TEST_F(RunningService, TogglingDataCollectionLosesNoIntelligenceEvent) {
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "14");
    StartService();
    ASSERT_TRUE(WaitForSessions(kAllCollections));

    constexpr int kToggles = 50;
    constexpr int kEvents = 300;
    std::thread toggler([] {
        for (int i = 0; i < kToggles; ++i) {
            SetRegistry(kProductKey, "DataCollection", "REG_DWORD", i % 2 == 0 ? "8" : "14");
            std::this_thread::sleep_for(200ms);
        }
    });
    for (int i = 1; i <= kEvents; ++i)
        EmitIntelligenceEvent(i);
    toggler.join();
    StopService();

    // The intelligence collection runs whatever the switch says: every event is one row.
    EXPECT_EQ(Sql("select count(*), count(distinct AttrValue2), min(AttrValue2), max(AttrValue2)"
                  " from IntelligenceEvents_UX"),
              "300|300|1|300\n");
    // Bit 8 stayed set throughout, so every event was also kept for upload.
    EXPECT_EQ(Sql("select count(*) from IntelligenceEvents_Upload"), "300\n");
}

}  // namespace
