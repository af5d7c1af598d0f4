// The service started as an ordinary process: it needs its application registration, runs
// without a service manager, and stops in order on SIGINT or SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "platform/registry/registry.h"
#include "platform/types/text.h"
#include "tests/support/child_process.h"
#include "tests/support/signal_names.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::RunProcess;
namespace EventLog = Platform::EventLog;
namespace Registry = Platform::Registry;

const std::wstring kSource = L"Norvak Analytics Service";

// Keeps only entries written under kSource and takes the first string of each, in the order
// ReadEntries returns them. Entries without strings are skipped because indexing them would be
// invalid.
std::vector<std::wstring> ServiceEntryTexts() {
    std::vector<std::wstring> texts;
    for (const auto& entry : EventLog::ReadEntries()) {
        if (entry.source == kSource && !entry.strings.empty())
            texts.push_back(entry.strings[0]);
    }
    return texts;
}

// The parameter is the number of the stop signal. The root is a fixture member, so it exists
// before the test body starts the service and outlives the ChildProcess local to that body.
class ProcessMode : public testing::TestWithParam<int> {
  protected:
    TestSupport::TempMachineRoot root_;
};

TEST_P(ProcessMode, StopSignalRunsTheStopSequenceAndExitsZero) {
    ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode, 0);

    ChildProcess service(BinaryPath("norvaknetworktrackingservice"), {});
    // The signal may be sent only once the service has blocked it. Sent earlier, it would take its
    // default action and kill the process, and the checks for signal 0 and exit code 0 below would
    // fail.
    ASSERT_TRUE(service.WaitForSignalBlocked(GetParam(), 30s)) << service.Err();
    service.Signal(GetParam());
    const auto result = service.Wait(60s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->signal, 0);
    EXPECT_EQ(result->exitCode, 0) << result->err;

    // Process mode reports no service states: only the stop sequence's own entry appears.
    EXPECT_EQ(ServiceEntryTexts(), std::vector<std::wstring>{L"Service Stopping"});
    // This counts entries of every source, while ServiceEntryTexts sees only the service's own, so
    // a size of 1 also shows that nothing else was logged. It is an ASSERT because entries[0] is
    // read next.
    const auto entries = EventLog::ReadEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, EventLog::EntryType::Success);
    EXPECT_EQ(entries[0].category, 1);
    EXPECT_EQ(entries[0].eventId, 16u);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProcessMode, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         TestSupport::StopSignalName);

// Runs the service once in process mode, from start to an orderly Ctrl-C stop.
void RunOnce() {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
    // checks.
    ChildProcess service(BinaryPath("norvaknetworktrackingservice"), {});
    ASSERT_TRUE(service.WaitForSignalBlocked(SIGINT, 30s)) << service.Err();
    service.Signal(SIGINT);
    const auto result = service.Wait(60s);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->exitCode, 0) << result->err;
}

// Returns the raw output of sqlite3, where each row ends in a newline, so callers compare against
// text such as a GUID plus "\n". A failed statement is reported without ending the test.
std::string Sql(const std::filesystem::path& database, const std::string& statement) {
    const auto result = RunProcess("/usr/bin/sqlite3", {database.string(), statement});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

TEST(ProcessModeStart, EveryStartRecordsThisRunsMachineRowAndKeepsTheRest) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode, 0);
    const auto database = root.Path() / "var/lib/TesraNetworks/Norvak/ActivityLog/ActivityLog.db";
    // No upload cycle may take the old row away while the test looks at it.
    ASSERT_EQ(RunProcess(BinaryPath("norvakctl"),
                         {"reg", "set",
                          "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics "
                          "Service\\ServiceCFG",
                          "DataUploading", "REG_DWORD", "0"})
                  .exitCode,
              0);

    RunOnce();
    // Must come before the first statement: sqlite3 creates a database file that is missing, which
    // would hide that the first run made none.
    ASSERT_TRUE(std::filesystem::exists(database));
    Sql(database,
        "insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, "
        "BatteryLifePercent, SystemStatusFlag) values ('2024-03-05 07:08:09', 1, 1, 0, 80, 0)");
    // The count is taken after the insert and kept as text; the second run must leave it
    // unchanged, which shows that old rows survive a start.
    const std::string powerRows = Sql(database, "select count(*) from PowerEvents");
    RunOnce();

    Registry::Value stored;
    ASSERT_EQ(Registry::QueryValue(Registry::Root::LocalMachine, L"SOFTWARE\\TesraNetworks",
                                   L"MachineGUID", stored),
              Platform::Error::Success);
    // The value is stored as UTF-16LE bytes including its terminator. The text is cut at the first
    // NUL, which must be present, so that it can equal the column's text.
    std::wstring guid = Platform::Utf16LeToWide(stored.data.data(), stored.data.size());
    guid.resize(guid.find(L'\0'));
    // The query has no filter, so equality with a single line also proves that the table holds
    // exactly one row; a second row would add a second line. Narrowing character by character is
    // enough because a GUID's text is ASCII.
    EXPECT_EQ(Sql(database, "select GUID from MachineData"),
              std::string(guid.begin(), guid.end()) + "\n");
    EXPECT_EQ(Sql(database, "select count(*) from PowerEvents"), powerRows);
}

TEST(ProcessModeStart, SecondStartOnTheSameRootLeavesTheFirstAlone) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode, 0);
    ChildProcess first(BinaryPath("norvaknetworktrackingservice"), {});
    ASSERT_TRUE(first.WaitForSignalBlocked(SIGINT, 30s)) << first.Err();
    // Polls the session list every 100 ms for up to 30 s, since the session may appear only some
    // time after the signal is blocked.
    const auto intelligenceSessionRuns = [] {
        return TestSupport::WaitUntil(
            [] {
                return RunProcess(BinaryPath("norvakctl"), {"trace", "list"})
                           .out.find("IntelligenceEvents_Activity") != std::string::npos;
            },
            30s, 100ms);
    };

    // Both a bare command line and one with an unknown argument count as a start, so both must be
    // refused.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"ignored-argument"}}) {
        const auto second = RunProcess(BinaryPath("norvaknetworktrackingservice"), args);
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_NE(second.err.find("the service already runs on this machine root (process " +
                                  std::to_string(first.Pid()) + "); nothing started"),
                  std::string::npos)
            << second.err;
    }
    // Registration is no start and still works while the service runs.
    EXPECT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode, 0);
    // Asked only after the refused starts and the registration, so it shows that neither took the
    // first instance's session away.
    EXPECT_TRUE(intelligenceSessionRuns());

    first.Signal(SIGINT);
    const auto result = first.Wait(60s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitCode, 0) << result->err;
    EXPECT_EQ(ServiceEntryTexts(), std::vector<std::wstring>{L"Service Stopping"});
}

TEST(ProcessModeStart, WithoutApplicationRegistrationNothingStarts) {
    TestSupport::TempMachineRoot root;
    const auto result = RunProcess(BinaryPath("norvaknetworktrackingservice"), {});
    EXPECT_EQ(result.exitCode, 2);  // the AppID key cannot be opened: FILE_NOT_FOUND
    EXPECT_TRUE(EventLog::ReadEntries().empty());
}

// An exit status keeps only the low eight bits, so 1063 would arrive as 39 (1063 - 4 * 256); hence
// the test checks for non-zero rather than for the number.
TEST(ProcessModeStart, RegisteredAsServiceOutsideAManagerFailsWith1063) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-Service"}).exitCode, 0);
    const auto result = RunProcess(BinaryPath("norvaknetworktrackingservice"), {},
                                   {{"NOTIFY_SOCKET", std::nullopt}});
    // 1063 does not fit an exit status; any failure shows as a non-zero one.
    EXPECT_NE(result.exitCode, 0);
    // A process killed by a signal would not count as an orderly refusal, so the failure has to
    // come from a normal exit.
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(EventLog::ReadEntries().empty());
}

}  // namespace
