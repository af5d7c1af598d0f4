// norvakctl status against the service in process mode: running, stopped and crashed services,
// stored rows and events still waiting in the log files, a database another process holds,
// export files at several retry levels, the upload state, and the JSON form of the same figures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;
using TestSupport::RunProcess;

// Puts a machine root into a known state, runs norvakctl on it as a child process and checks what
// it prints. ReadStatus takes the text and the JSON from two separate runs, so figures that move
// while the service runs may differ between the two forms. Session and Line then pick one session
// object or one text line out of a reading. The tests that start a service wait for its sessions
// before they write events or stop it, since the expected figures depend on that order.
const std::string kAppDomainSession = TestSupport::kAppDomain.session;

struct Status {
    std::string text;
    nlohmann::json json;
};

// Both forms of the status; each must succeed.
Status ReadStatus() {
    // A zero exit is expected for a stopped or crashed service and a locked database too: these
    // are states to report, not failures of the command.
    const auto text = RunProcess(BinaryPath("norvakctl"), {"status"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    const auto json = RunProcess(BinaryPath("norvakctl"), {"status", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // The parser throws on malformed output, which ends the test as failed.
    return {text.out, nlohmann::json::parse(json.out)};
}

// The result refers into the given status, so that object must outlive it; a temporary will do
// only within one full expression. An unknown name records a failure and yields a static null
// value, which keeps the reference valid, though a following at() on it throws.
const nlohmann::json& Session(const nlohmann::json& status, const std::string& name) {
    for (const auto& session : status.at("sessions")) {
        if (session.at("name") == name)
            return session;
    }
    ADD_FAILURE() << "no session " << name << " in " << status.dump();
    static const nlohmann::json none;
    return none;
}

// Returns the first line that begins with the given start, without its line break, or an empty
// string. The leading break in the search keeps out matches in mid-line, and also the very first
// line of the text. In "a\n  b 1\nc" with start "  b", the break is found at 1 and the next at 7,
// so five characters from position 2 are taken: "  b 1".
std::string Line(const std::string& text, const std::string& start) {
    const auto at = text.find("\n" + start);
    if (at == std::string::npos)
        return "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(Status, RunningStoppedAndStartedAgain) {
    ProcessModeService service;
    {
        // Read before the first start, so the missing database and the empty session list must
        // show as ordinary states.
        const Status never = ReadStatus();
        EXPECT_FALSE(never.json.at("service").at("running"));
        EXPECT_TRUE(never.json.at("sessions").empty());
        EXPECT_EQ(never.json.at("database").at("state"), "missing");
        EXPECT_NE(never.text.find("service: not running\n"), std::string::npos) << never.text;
    }
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    NumberedEmitter(TestSupport::kAppDomain, 1, 40, 0).Wait();

    const Status running = ReadStatus();
    const auto pid = service.Process().Pid();
    // The whole object is compared, so an additional key would fail here as well.
    EXPECT_EQ(running.json.at("service"), (nlohmann::json{{"running", true}, {"pid", pid}}));
    EXPECT_NE(running.text.find("service: running (process " + std::to_string(pid) + ")\n"),
              std::string::npos)
        << running.text;
    ASSERT_EQ(running.json.at("sessions").size(), 3u);
    for (const auto& session : running.json.at("sessions")) {
        EXPECT_FALSE(session.at("leftOver"));
        EXPECT_FALSE(session.at("providers").empty()) << session.dump();
        EXPECT_GT(session.at("logFileBytes").get<std::uint64_t>(), 0u);
        EXPECT_EQ(session.at("eventsLost"), 0);
    }
    EXPECT_EQ(running.json.at("database").at("state"), "readable");
    EXPECT_EQ(running.json.at("database").at("rows").size(), 7u);
    EXPECT_EQ(running.json.at("database").at("rows").at("MachineData"), 1);
    // Until the consumer's pass stores them, the events wait in the log file; every one is
    // either a row or not yet stored.
    const auto& appDomain = Session(running.json, kAppDomainSession);
    // Both figures come from the same JSON reading. A pass between two readings could move events
    // from one figure to the other and break the sum; within one, 40 waiting and no rows is as
    // valid as the reverse.
    EXPECT_EQ(appDomain.at("eventsNotStored").get<int>() +
                  running.json.at("database").at("rows").at("AppDomainStatistics").get<int>(),
              40)
        << running.json.dump();

    service.Stop();
    const Status stopped = ReadStatus();
    EXPECT_FALSE(stopped.json.at("service").at("running"));
    EXPECT_TRUE(stopped.json.at("service").at("pid").is_null());
    // The stop's last pass has stored what was waiting, so the row count is now exact and no
    // longer one part of a sum.
    EXPECT_EQ(stopped.json.at("database").at("rows").at("AppDomainStatistics"), 40);

    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    const Status again = ReadStatus();
    EXPECT_EQ(again.json.at("service").at("pid"), service.Process().Pid());
    EXPECT_EQ(again.json.at("database").at("rows").at("AppDomainStatistics"), 40);
    // The continued log file's events are all taken by the kept position.
    EXPECT_EQ(Session(again.json, kAppDomainSession).at("eventsNotStored"), 0);
    EXPECT_NE(again.text.find("  AppDomainStatistics  40 rows\n"), std::string::npos) << again.text;
}

TEST(Status, AfterACrashTheSessionsAreLeftOverWithTheirEventsNotStored) {
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    // Killed before the consumer's first pass, one interval after the start.
    NumberedEmitter(TestSupport::kAppDomain, 1, 25, 0).Wait();
    service.Kill();

    const Status crashed = ReadStatus();
    EXPECT_FALSE(crashed.json.at("service").at("running"));
    ASSERT_EQ(crashed.json.at("sessions").size(), 3u);
    for (const auto& session : crashed.json.at("sessions"))
        EXPECT_TRUE(session.at("leftOver")) << session.dump();
    EXPECT_NE(crashed.text.find("sessions: left over (the service is not running)\n"),
              std::string::npos)
        << crashed.text;
    // Normally 0, but a slow machine may let a pass through before the kill, so the checks use the
    // sum: with 0 rows the text must say 25 not yet stored, with 25 rows it must say 0.
    const int stored = crashed.json.at("database").at("rows").at("AppDomainStatistics").get<int>();
    EXPECT_EQ(Session(crashed.json, kAppDomainSession).at("eventsNotStored").get<int>() + stored,
              25);
    // The text comes from a different run than the JSON, but with the service dead no pass can
    // change the figure in between.
    EXPECT_NE(Line(crashed.text, "  " + kAppDomainSession)
                  .find("not yet stored " + std::to_string(25 - stored)),
              std::string::npos)
        << crashed.text;
}

TEST(Status, DatabaseHeldByAnotherProcessShowsAsLockedAtOnce) {
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    // The run has created the database with its tables; stopping it leaves the holder as the one
    // long-term user of the file.
    service.Stop();

    // The holder waits for a lock a reader holds at that moment instead of giving up at once.
    ChildProcess holder("/usr/bin/sqlite3", {"-cmd", ".timeout 20000", "-cmd", "BEGIN EXCLUSIVE;",
                                             service.Database().string(), ".shell sleep 60"});
    // Held once a reader that does not wait is refused.
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            return RunProcess("/usr/bin/sqlite3",
                              {service.Database().string(), "SELECT COUNT(*) FROM MachineData;"})
                       .exitCode != 0;
        },
        30s, 50ms))
        << holder.Err();

    // The measured time covers both runs of the command, text and JSON.
    const auto start = std::chrono::steady_clock::now();
    const Status locked = ReadStatus();
    // Generous: a status that waited for the lock would take the holder's whole minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(locked.json.at("database").at("state"), "locked");
    // Null means that the rows could not be counted, which a 0 or an empty object would hide.
    EXPECT_TRUE(locked.json.at("database").at("rows").is_null());
    for (const auto& session : locked.json.at("sessions"))
        EXPECT_TRUE(session.at("eventsNotStored").is_null()) << session.dump();
    EXPECT_NE(locked.text.find(service.Database().string() + "  locked"), std::string::npos)
        << locked.text;
}

TEST(Status, AWriteCutShortShowsAsInterruptedUntilTheServicePlaysItsJournalBack) {
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    NumberedEmitter(TestSupport::kAppDomain, 1, 5, 0).Wait();
    service.Stop();

    // A writer killed in mid-transaction, with enough pages written that the file holds part of
    // it: its journal is left behind.
    const auto cut = RunProcess(
        "/usr/bin/sqlite3",
        {"-cmd", "PRAGMA cache_size=1", service.Database().string(),
         "BEGIN; DELETE FROM AppDomainStatistics; CREATE TABLE Filler(x); WITH RECURSIVE n(i) AS "
         "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) INSERT INTO Filler SELECT "
         "randomblob(1000) FROM n;",
         ".shell kill -9 $PPID"});
    ASSERT_NE(cut.exitCode, 0) << cut.err;
    ASSERT_TRUE(std::filesystem::exists(service.Database().string() + "-journal"));

    const Status interrupted = ReadStatus();
    EXPECT_EQ(interrupted.json.at("database").at("state"), "interrupted");
    EXPECT_TRUE(interrupted.json.at("database").at("rows").is_null());
    EXPECT_NE(interrupted.text.find(service.Database().string() +
                                    "  interrupted (a write was cut short; the service rolls it "
                                    "back when it next opens the database)\n"),
              std::string::npos)
        << interrupted.text;

    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    const Status again = ReadStatus();
    EXPECT_EQ(again.json.at("database").at("state"), "readable");
    EXPECT_EQ(again.json.at("database").at("rows").at("AppDomainStatistics"), 5);
}

TEST(Status, ExportFilesAreCountedPerTableAndRetryLevel) {
    TestSupport::TempMachineRoot root;
    // Two retries give the levels 0 to 2, which is why a table without files still shows three
    // zeros.
    ProcessModeService::SetRegistry(TestSupport::kServiceCfgKey, "MaxUploadRetries", "REG_DWORD",
                                    "2");
    const auto directory = root.Path() / "var/lib/TesraNetworks/Norvak/ActivityLog";
    std::filesystem::create_directories(directory);
    // The number of leading underscores is the retry level, and digits after the table name merely
    // tell files of one level apart. PowerEvents thus has three files at level 0 and one at level
    // 1. An unknown table, a suffix that is not all digits, another extension or a bare underscore
    // rules a name out.
    for (const char* name : {"ActivityLog_PowerEvents.csv", "ActivityLog_PowerEvents0.csv",
                             "ActivityLog_PowerEvents12.csv", "_ActivityLog_PowerEvents3.csv",
                             "__ActivityLog_UserInteractions.csv",
                             // Beyond the configured levels: still waiting, still shown.
                             "____ActivityLog_InstalledSoftware.csv",
                             // Not export files.
                             "ActivityLog_Other.csv", "ActivityLog_PowerEvents-1.csv",
                             "ActivityLog_PowerEventsx.csv", "ActivityLog_PowerEvents.txt", "_"})
        std::ofstream(directory / name) << "a\r\n";
    // The name fits an export file, but it is a directory and must not be counted.
    std::filesystem::create_directory(directory / "ActivityLog_AppDomainStatistics.csv");

    const Status status = ReadStatus();
    const auto& files = status.json.at("exportFiles").at("filesPerLevel");
    EXPECT_EQ(files.at("PowerEvents"), (nlohmann::json{3, 1, 0}));
    EXPECT_EQ(files.at("UserInteractions"), (nlohmann::json{0, 0, 1}));
    // Four underscores mean level 4, so the list grows from three entries to five.
    EXPECT_EQ(files.at("InstalledSoftware"), (nlohmann::json{0, 0, 0, 0, 1}));
    EXPECT_EQ(files.at("AppDomainStatistics"), (nlohmann::json{0, 0, 0}));
    EXPECT_EQ(files.at("IntelligenceEvents"), (nlohmann::json{0, 0, 0}));
    EXPECT_EQ(Line(status.text, "  PowerEvents"), "  PowerEvents 3 1 0");
}

TEST(Status, UploadStateAndTheLastCycle) {
    TestSupport::TempMachineRoot root;
    // Time values are UTC fields read as local time; the expected text assumes the UTC zone.
    TestSupport::ScopedEnvironment zone("TZ", "UTC");
    struct Case {
        const char* firstUpload;  // REG_QWORD data; nullptr: not set
        const char* state;
        const char* textLine;
        const char* dataCollection;
    };
    ProcessModeService::SetRegistry(TestSupport::kProductKey, "DataCollection", "REG_DWORD", "6");
    // The order matters: the cases share one root, and the first needs the upload time still
    // unset. Each later case overwrites the value of the one before.
    for (const Case& c : {
             Case{nullptr, "never", "upload: never uploaded", "6"},
             // 2024-03-05 07:08:09 as a time value of the UTC zone the tests run in.
             Case{"1709622489", "since", "upload: uploading since 2024-03-05 07:08:09 UTC", "6"},
             Case{"-1", "refused by the server",
                  "upload: refused by the server (401): uploading is off for good", "0"},
         }) {
        SCOPED_TRACE(c.state);
        if (c.firstUpload)
            ProcessModeService::SetRegistry(TestSupport::kProductKey, "UTCTimeFirstUpload",
                                            "REG_QWORD", c.firstUpload);
        const Status status = ReadStatus();
        EXPECT_EQ(status.json.at("upload").at("state"), c.state);
        EXPECT_EQ(Line(status.text, "upload: "), c.textLine) << status.text;
        // DataCollection stays 6 in the registry throughout, yet the refused state must show 0:
        // the status gives the setting in effect, not the stored one. Comparing the dumped text
        // also tells the number 6 from a quoted string.
        EXPECT_EQ(status.json.at("settings").at("DataCollection").dump(), c.dataCollection);
    }

    // Has to come before the summary file is written below, as it checks the null shown without
    // one.
    EXPECT_TRUE(ReadStatus().json.at("lastCycle").is_null());
    const auto summary = root.Path() / "var/lib/norvak/upload-cycle.json";
    std::filesystem::create_directories(summary.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next status run reads it.
    std::ofstream(summary)
        << R"({"finishedUnixSeconds":1709622489,"levels":[{"sent":2,"failed":1},)"
        << R"({"sent":0,"failed":0}],"report":"refused","reportStatus":401})";
    const Status status = ReadStatus();
    // In these initializer lists a list of pairs that each start with a string becomes an object
    // and other lists become arrays; levels is therefore an array of two objects, its index being
    // the level shown in the text.
    EXPECT_EQ(
        status.json.at("lastCycle"),
        (nlohmann::json{{"ended", "2024-03-05 07:08:09"},
                        {"levels", {{{"sent", 2}, {"failed", 1}}, {{"sent", 0}, {"failed", 0}}}},
                        {"report", "refused"},
                        {"reportStatus", 401}}));
    EXPECT_NE(status.text.find("last upload cycle: ended 2024-03-05 07:08:09 UTC  report refused "
                               "(status 401)\n  level 0: sent 2  failed 1\n"),
              std::string::npos)
        << status.text;
}

TEST(Status, UsageAndAnUnreadableMachineRoot) {
    TestSupport::TempMachineRoot root;
    // Wrong usage exits with 2, while a root that cannot be read exits with 1. An interval of 0
    // counts as wrong usage.
    EXPECT_EQ(RunProcess(BinaryPath("norvakctl"), {"status", "--bogus"}).exitCode, 2);
    EXPECT_EQ(RunProcess(BinaryPath("norvakctl"), {"status", "--watch", "0"}).exitCode, 2);
    // The override names a directory that was never created, and it applies to this one run.
    const auto missing = RunProcess(BinaryPath("norvakctl"), {"status"},
                                    {{"NORVAK_ROOT", (root.Path() / "nothing").string()}});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read the machine root"), std::string::npos) << missing.err;

    // --watch draws the report again until interrupted.
    ChildProcess watch(BinaryPath("norvakctl"), {"status", "--watch", "1"});
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] {
            // The process does not end by itself, so its output is polled while it runs. A second
            // occurrence after the first proves that the report was drawn again.
            const std::string out = watch.Out();
            const auto first = out.find("service: not running");
            return first != std::string::npos &&
                   out.find("service: not running", first + 1) != std::string::npos;
        },
        30s, 100ms))
        << watch.Out();
}

}  // namespace
