// The service in process mode uploading to the collection server: rows of yesterday become
// files on the server, a stop never waits for the network, a 401 switches uploading off for
// good, and a process killed during the save phase loses no row.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/collection_server.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::CollectionServer;
using TestSupport::RunProcess;
using TestSupport::WaitUntil;

// Holds DataCollection and UTCTimeFirstUpload; the upload settings and the DataUploading switch
// lie under the service's own key below.
const std::string kProductKey = "HKLM\\SOFTWARE\\TesraNetworks";
const std::string kServiceCfgKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG";

// "YYYY-MM-DD HH:MM:SS" in UTC, moved by the given seconds.
std::string UtcText(std::int64_t offsetSeconds) {
    // An offset of -86400 gives the same time of day one day earlier, as UTC has no daylight
    // saving shifts.
    const std::time_t time = std::time(nullptr) + offsetSeconds;
    std::tm fields{};
    ::gmtime_r(&time, &fields);
    // The text takes 19 characters and a terminator, so 32 are enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

// Each look at the service starts a process (norvakctl, sqlite3): no need to look more often.
constexpr auto kPoll = 50ms;

// Each test gets its own machine root, registry settings and collection server. The service is a
// child process that reads its settings from that registry, so a test writes them through
// norvakctl, starts the service, and then looks at the server's requests, the export files and the
// database.
class UploadCycle : public testing::Test {
  protected:
    // Registration runs first and the settings follow, so all of them are in place before a test
    // starts the service. The short delays keep a cycle within the tests' waits.
    void SetUp() override {
        ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode,
                  0);
        std::filesystem::create_directories(sysfs_ / "class/dmi/id");
        // The "&" and the spaces are there to test escaping: the query must carry them
        // percent-encoded while the CSV keeps them as they are. The trailing line break must show
        // up in neither.
        std::ofstream(sysfs_ / "class/dmi/id/product_name") << "Model 7 & Co\n";
        std::ofstream(sysfs_ / "class/dmi/id/sys_vendor") << "Maker\n";
        // All addresses share one host and differ in the path, which is how SetAnswer gives a
        // single kind of upload its own answer.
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
        // Far longer than the two and three seconds the hanging-transfer tests allow, so a quick
        // end there cannot come from the stall timeout.
        SetRegistry(kServiceCfgKey, "UploadStallTimeoutSec", "REG_DWORD", "60");
        SetRegistry(kServiceCfgKey, "InitialMaxDelayToStartSec", "REG_DWORD", "1");
        SetRegistry(kServiceCfgKey, "MaxUploadRetries", "REG_DWORD", "2");
        SetRegistry(kServiceCfgKey, "MaxFilesToSave", "REG_DWORD", "10");
    }

    // Reached with a running service when an assertion ended the test early, or when the test
    // leaves the stop to this method. StopService() and the kill loop clear service_, so nothing
    // is stopped twice.
    void TearDown() override {
        if (service_)
            StopService();
    }

    // A failed assertion is recorded but returns only from this helper; the calling test goes on.
    static void SetRegistry(const std::string& key, const std::string& name,
                            const std::string& type, const std::string& data) {
        const auto set = RunProcess(BinaryPath("norvakctl"), {"reg", "set", key, name, type, data});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    // Returns the raw output with its line break, so a stored -1 compares equal to "-1\n". The
    // exit code is not checked.
    static std::string GetRegistry(const std::string& key, const std::string& name) {
        return RunProcess(BinaryPath("norvakctl"), {"reg", "get", key, name}).out;
    }

    void StartService() {
        // LANG gives the country AT that the uploads are expected to name. LC_ALL and LC_ADDRESS
        // carry no value because either would take precedence over LANG. TZ puts the service's
        // local day in step with the UTC times the tests write.
        service_ = std::make_unique<ChildProcess>(
            BinaryPath("norvaknetworktrackingservice"), std::vector<std::string>{},
            std::map<std::string, std::optional<std::string>>{{"TZ", "UTC"},
                                                              {"NORVAK_SYSFS", sysfs_.string()},
                                                              {"LANG", "de_AT.UTF-8"},
                                                              {"LC_ALL", std::nullopt},
                                                              {"LC_ADDRESS", std::nullopt}});
        // Until the service has blocked SIGINT, the signal's default action would end it without
        // an orderly stop, so no test may go on to StopService() before this.
        ASSERT_TRUE(service_->WaitForSignalBlocked(SIGINT, 30s)) << service_->Err();
    }

    // Stops in order and returns how long the stop took.
    Clock::duration StopService() {
        // The clock runs from just before the signal until the exit is seen, so the result
        // includes all the work of shutting down.
        const auto stopping = Clock::now();
        service_->Signal(SIGINT);
        const auto result = service_->Wait(60s);
        const auto took = Clock::now() - stopping;
        // The ASSERT macros cannot be used in a function that returns a value, hence the EXPECT
        // and the separate check before the result is read.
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
        // The shell waits up to ten seconds for a lock before it gives up. The exit code is
        // ignored on purpose: a caller that polls sees an output that does not match and tries
        // again.
        return RunProcess("/usr/bin/sqlite3",
                          {"-cmd", ".timeout 10000", (ActivityLog() / "ActivityLog.db").string(),
                           statement})
            .out;
    }
    // Meant for a database no one else holds, mostly after a stop: it sets no lock timeout, and a
    // failing statement fails the test.
    std::string Sql(const std::string& statement) const {
        const auto result = RunProcess("/usr/bin/sqlite3",
                                       {(ActivityLog() / "ActivityLog.db").string(), statement});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
    // Creates the database as the service would and stops it again.
    void CreateDatabase() {
        // With uploading off, this first run sends nothing to the server.
        SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "0");
        StartService();
        StopService();
    }
    // A database holding rows of yesterday, the server answering the path as told, and
    // uploading on for the next start.
    void PrepareRowsOfYesterday(int rows, const std::string& path, const std::string& answer) {
        // The order matters: the table must exist before the insert, the service must be down
        // while the rows go in, and the switch goes on last, so the first upload cycle belongs to
        // the test's own StartService().
        CreateDatabase();
        InsertPowerEvents(0, rows, UtcText(-86400));
        server_.SetAnswer(path, answer);
        SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "1");
    }
    // Counts finished files only, because a file still being written ends in ".saving".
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
        // The recursive query counts up from first: with first 20000 and count 20000 it yields
        // 20000 to 39999. The starting row is inserted whatever the limit says, so count must be
        // at least 1. A single statement also means a single transaction, which keeps large
        // inserts quick.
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

    // The order of these members matters: sysfs_ and server_ are built from root_, and destruction
    // runs in reverse, so the service goes first, then the server, and the directory they use
    // last.
    TestSupport::TempMachineRoot root_;
    std::filesystem::path sysfs_ = root_.Path() / "sys";
    CollectionServer server_{root_.Path() / "server"};
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(UploadCycle, RowsOfYesterdayEndUpOnTheServerAndTodaysStay) {
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "14");
    // Uploading stays off while the events come in, so that the rows can be counted in the
    // database before a cycle takes yesterday's away.
    SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "0");
    StartService();
    // The events must not be emitted before all three sessions exist, or those for a missing
    // session could go unrecorded.
    ASSERT_TRUE(WaitUntil(
        [] {
            const std::string list = RunProcess(BinaryPath("norvakctl"), {"trace", "list"}).out;
            return list.find("IntelligenceEvents_Activity") != std::string::npos &&
                   list.find("AppDomainStatistics_Activity") != std::string::npos &&
                   list.find("UserInteraction_Activity") != std::string::npos;
        },
        30s, kPoll));

    // The same two moments are needed in two forms: as text for --time, and as seconds since 1970
    // for the TimeStart and TimeEnd fields.
    const std::string yesterday = UtcText(-86400);
    const std::string today = UtcText(0);
    const std::string yesterdaySeconds = std::to_string(std::time(nullptr) - 86400);
    const std::string todaySeconds = std::to_string(std::time(nullptr));
    for (const auto& [time, seconds, label] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {yesterday, yesterdaySeconds, "old"}, {today, todaySeconds, "new"}}) {
        // The label travels inside each event, which lets the checks below tell yesterday's rows
        // from today's in the files and in the database.
        Emit({"--provider", "{92587F55-35B8-44A6-8A38-EFB7A49321F4}", "--opcode", "205", "--time",
              time, "EventType:int32=120", "EventCategory:int32=1", "Signal:unicode=" + label});
        Emit({"--provider", "{02546DB8-2797-47E1-8561-C791CDCABDB0}", "--name",
              "AppDomainStatistics", "EventType:int32=58", "Name:unicode=" + label,
              "Up:uint64=1000", "Down:uint64=5000", "TimeStart:int64=" + seconds,
              "TimeEnd:int64=" + seconds});
        Emit({"--provider", "{930D46CB-453D-43A4-9102-4E154C9BEABC}", "--time", time,
              "EventType:int32=30", "AssemblyVersion:unicode=" + label, "Event:int32=7"});
    }
    // The 10-second pass stores them; then uploading goes on and the cycle follows in a second.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Each table gets an old and a new row; UserInteractions holds a third, the marker
            // row. sqlite3 separates columns with "|", hence "2|2|3".
            return TrySql(
                       "select (select count(*) from IntelligenceEvents_Upload), (select count(*) "
                       "from AppDomainStatistics), (select count(*) from UserInteractions)") ==
                   "2|2|3\n";
        },
        30s, kPoll))
        << Sql("select * from IntelligenceEvents_Upload; select * from AppDomainStatistics; "
               "select * from UserInteractions");
    SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "1");
    // Three files and the closing report make four requests.
    ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() >= 4; }, 30s, kPoll))
        << server_.Output();
    // The service is stopped before anything is inspected, so the files, the requests and the
    // database can no longer change.
    StopService();

    const auto stored = server_.StoredFiles();
    // InstalledSoftware and PowerEvents have no rows and so produce no file. The size is asserted
    // because the lines below index into the list.
    ASSERT_EQ(stored.size(), 3u) << server_.Output();
    EXPECT_EQ(stored[0].name, "ActivityLog_UserInteractions.csv");
    EXPECT_EQ(stored[1].name, "ActivityLog_AppDomainStatistics.csv");
    EXPECT_EQ(stored[2].name, "ActivityLog_IntelligenceEvents.csv");
    for (const auto& file : stored) {
        SCOPED_TRACE(file.name);
        std::vector<std::string> lines;
        std::istringstream text(file.content);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 2u) << file.content;  // the header and yesterday's one row
        // rfind with position 0 can match only at the start, so a result of 0 means that the line
        // begins with this text.
        EXPECT_EQ(lines[0].rfind("GUID, Country, SystemModel, SystemManufacturer, TesraWired, "
                                 "TesraWireless, SysVersion, ",
                                 0),
                  0u);
        EXPECT_EQ(lines[1].find("new"), std::string::npos);
        EXPECT_NE(lines[1].find("'Model 7 & Co', 'Maker'"), std::string::npos) << lines[1];
        EXPECT_EQ(file.query.rfind("SysVersion=", 0), 0u);
        // "%20" is a space and "%26" the "&"; left unescaped, the "&" would end the SystemModel
        // parameter early.
        EXPECT_NE(file.query.find("&SystemModel=Model%207%20%26%20Co&SystemManufacturer=Maker"
                                  "&Country=AT"),
                  std::string::npos)
            << file.query;
    }
    EXPECT_NE(stored[0].content.find("'old'"), std::string::npos);
    EXPECT_NE(stored[1].content.find("'old'"), std::string::npos);
    EXPECT_NE(stored[2].content.find("'Signal', 'old'"), std::string::npos);
    // A file is removed once the server has taken it.
    EXPECT_TRUE(ExportFiles().empty());

    // Only today's rows stay, the marker row among them.
    EXPECT_EQ(Sql("select (select count(*) from IntelligenceEvents_Upload), (select count(*) from "
                  "AppDomainStatistics), (select count(*) from UserInteractions), (select Name "
                  "from AppDomainStatistics)"),
              "1|1|2|new\n");

    const auto requests = server_.Requests();
    // Indexes 0 to 2 are the uploads, so the report is the fourth request and comes after all of
    // them.
    const auto& report = requests[3];
    EXPECT_EQ(report.method, "GET");
    // Percent-encoded, ":" is %3A, "," is %2C and "|" is %7C. C is 1 for the three kinds that sent
    // a file and 0 for the two that had none.
    const std::string done = "R%3A0%2C0%7CC%3A1";  // R:0,0|C:1
    const std::string none = "R%3A0%2C0%7CC%3A0";  // R:0,0|C:0
    EXPECT_NE(report.target.find("&Country=AT&DaysSinceFirstUpload=0&UserInteraction=" + done +
                                 "&AppDomainStatistics=" + done + "&IntelligenceEvents=" + done +
                                 "&InstalledSoftware=" + none + "&PowerEvents=" + none),
              std::string::npos)
        << report.target;
    EXPECT_NE(GetRegistry(kProductKey, "UTCTimeFirstUpload"), "");
}

TEST_F(UploadCycle, StopWhileATransferHangsReturnsAtOnceAndKeepsTheFile) {
    PrepareRowsOfYesterday(10, "/powerevents.php", "hang");
    StartService();
    // Waits until the request has arrived, so that the stop falls within the transfer and not
    // before it.
    ASSERT_TRUE(server_.WaitForRequests(1, 30s)) << server_.Output();
    EXPECT_LT(StopService(), 2s);
    EXPECT_EQ(ExportFiles(), std::set<std::string>{"ActivityLog_PowerEvents.csv"});
    // The rows have already left the database, so the export file is their only copy; deleting it
    // on an aborted transfer would lose them.
    EXPECT_EQ(Sql("select count(*) from PowerEvents"), "0\n");
}

TEST_F(UploadCycle, SwitchingUploadingOffMidCycleAbortsTheTransfer) {
    PrepareRowsOfYesterday(10, "/powerevents.php", "hang");
    // Collection starts switched off, so the session that appears later can only come from the
    // change made during the test.
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "0");
    StartService();
    ASSERT_TRUE(server_.WaitForRequests(1, 30s)) << server_.Output();

    // The monitor's thread stops the uploader; it is free again at once, so the next switch
    // change takes effect within moments.
    SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "0");
    const auto switched = Clock::now();
    // The wait is longer than the limit checked after it, so a slow switch still finishes and
    // fails on its time. The measured span includes the norvakctl processes started for each look.
    ASSERT_TRUE(WaitUntil(
        [&] {
            SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "4");
            const auto list = RunProcess(BinaryPath("norvakctl"), {"trace", "list"});
            return list.out.find("AppDomainStatistics_Activity") != std::string::npos;
        },
        20s, kPoll));
    EXPECT_LT(Clock::now() - switched, 3s);
    // The aborted transfer leaves its file in place for a later cycle. The service is still
    // running here; TearDown() stops it.
    EXPECT_EQ(ExportFiles(), std::set<std::string>{"ActivityLog_PowerEvents.csv"});
}

TEST_F(UploadCycle, Answer401SwitchesUploadingAndCollectionOffForGood) {
    // Only the closing report is answered with 401; the path of the power events keeps the
    // server's normal answer.
    PrepareRowsOfYesterday(1, "/uploadcomplete.php", "401");
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "14");
    StartService();
    // -1 in place of a time is the lasting mark that uploading was refused. It is in the registry,
    // so it outlives the process, which the second start below relies on.
    ASSERT_TRUE(WaitUntil([&] { return GetRegistry(kProductKey, "UTCTimeFirstUpload") == "-1\n"; },
                          30s, kPoll))
        << server_.Output();
    StopService();

    // The next start does not read DataCollection: only the intelligence collection runs.
    StartService();
    // The session that must exist is awaited first: without it, the missing sessions below might
    // only mean that the service had not got that far.
    ASSERT_TRUE(WaitUntil(
        [] {
            return RunProcess(BinaryPath("norvakctl"), {"trace", "list"})
                       .out.find("IntelligenceEvents_Activity") != std::string::npos;
        },
        30s, kPoll));
    std::this_thread::sleep_for(2s);  // the switches are evaluated right after that session
    // Absence cannot be waited for, so one list is taken after the pause and all three checks use
    // it.
    const auto list = RunProcess(BinaryPath("norvakctl"), {"trace", "list"});
    EXPECT_NE(list.out.find("IntelligenceEvents_Activity"), std::string::npos);
    EXPECT_EQ(list.out.find("AppDomainStatistics_Activity"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("UserInteraction_Activity"), std::string::npos) << list.out;
}

TEST_F(UploadCycle, ACycleSevenDaysLaterReportsSevenDays) {
    const auto library = TestSupport::FakeTimeLibrary();
    if (!library)
        GTEST_SKIP() << "needs libfaketime and a build without sanitizers";
    PrepareRowsOfYesterday(1, "/powerevents.php", "200");
    StartService();
    // The first request carries the file and the second is the report, which is read as index 1
    // below.
    ASSERT_TRUE(server_.WaitForRequests(2, 30s)) << server_.Output();
    StopService();
    EXPECT_NE(server_.Requests()[1].target.find("&DaysSinceFirstUpload=0&"), std::string::npos);

    // A week on for the service and for a server whose certificate is valid then; the
    // monotonic clocks stay true so that waits take their real time.
    InsertPowerEvents(1, 1, UtcText(0));
    // The variables reach only processes started from here on, as a preloaded library takes effect
    // when a program starts. The test's own clock stays true, and the row inserted just above,
    // stamped with the real today, is a week old to the service.
    TestSupport::ScopedEnvironment preload("LD_PRELOAD", library->string());
    TestSupport::ScopedEnvironment offset("FAKETIME", "+7d");
    TestSupport::ScopedEnvironment monotonic("DONT_FAKE_MONOTONIC", "1");
    CollectionServer later(root_.Path() / "server-later");
    // The second server has its own address and certificate authority, so both settings must
    // change before the service starts again.
    SetRegistry(kServiceCfgKey, "UploadConnectTo", "REG_SZ", later.ConnectTo());
    SetRegistry(kServiceCfgKey, "UploadCAFile", "REG_SZ", later.CaFile().string());
    StartService();
    ASSERT_TRUE(later.WaitForRequests(2, 30s)) << later.Output();
    StopService();
    // The first upload was stored at the real time and the service now runs at +7d, so the
    // difference it reports is 7.
    const auto requests = later.Requests();
    EXPECT_NE(requests[1].target.find("&DaysSinceFirstUpload=7&"), std::string::npos)
        << requests[1].target;
}

// Every value of the Type column found in the export files of the activity-log directory.
std::multiset<int> TypesInExportFiles(const std::filesystem::path& directory) {
    // A multiset keeps duplicates, so a row that was exported twice would count twice.
    std::multiset<int> types;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".csv")
            continue;
        std::ifstream file(entry.path());
        std::string line;
        std::getline(file, line);  // header
        while (std::getline(file, line)) {
            // GUID, Country, SystemModel, SystemManufacturer, TesraWired, TesraWireless,
            // SysVersion, Time, Type, ...
            std::istringstream cells(line);
            std::string cell;
            // The loop body is empty because the reading happens in the condition: after nine
            // rounds cell holds the ninth field, Type. Splitting at each comma works because no
            // field before it contains one here. std::stoi skips the space after the comma, so "
            // 17" gives 17, and it throws on text that is not a number.
            for (int i = 0; i < 9 && std::getline(cells, cell, ','); ++i) {
            }
            types.insert(std::stoi(cell));
        }
    }
    return types;
}

// The export files being written: hidden names ending in ".saving".
std::vector<std::filesystem::path> StagingFiles(const std::filesystem::path& directory) {
    // extension() looks at the last suffix only, so these names never count as ".csv" files. The
    // paths are gathered first so that a caller can delete them without changing a directory while
    // it is being read.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() == ".saving")
            files.push_back(entry.path());
    }
    return files;
}

TEST_F(UploadCycle, KilledDuringTheSavePhaseLosesNoRow) {
    constexpr int kRuns = 20;
    constexpr int kRowsPerRun = 20000;
    CreateDatabase();
    // Every saved file stays: its upload hangs until the kill, and there are slots enough.
    server_.SetAnswer("/powerevents.php", "hang");
    SetRegistry(kServiceCfgKey, "MaxFilesToSave", "REG_DWORD", "100");
    SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "1");
    // The seed differs from run to run, so the moments of the kills do too.
    std::mt19937 random(std::random_device{}());
    int inBoth = 0;
    int killedWhileWriting = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Each run gets its own range of Types, run 3 for example 60000 to 79999, so a Type
        // identifies one row across all 400000.
        InsertPowerEvents(run * kRowsPerRun, kRowsPerRun, UtcText(-86400));
        StartService();
        // The cycle begins a second after the start. Every other run is killed at a random
        // moment around then; the others once the export file is being written, a random
        // moment later, so that kills also land between the write, the rename and the delete.
        if (run % 2 == 0) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution(950, 1300)(random)));
        } else {
            // Polled often, to catch a file that exists only for milliseconds.
            WaitUntil([&] { return !StagingFiles(ActivityLog()).empty(); }, 10s, 200us);
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution(0, 40000)(random)));
        }
        // SIGKILL cannot be caught, so the service gets no chance to tidy up. Waiting for its end
        // ensures that nothing changes in the directory or the database while they are examined.
        service_->Signal(SIGKILL);
        service_->Wait(30s);
        service_.reset();
        // A leftover must go, or the next run's wait would end at once on the old file. Removing
        // it is part of the test: its rows must still be in the database, and the final check
        // fails if they are not.
        for (const auto& staging : StagingFiles(ActivityLog())) {
            ++killedWhileWriting;
            std::filesystem::remove(staging);
        }
    }
    // The files are read first and the database rows are added to them, so found ends up holding
    // every surviving copy of each row.
    std::multiset<int> found = TypesInExportFiles(ActivityLog());
    std::istringstream rows(Sql("select Type from PowerEvents"));
    for (std::string row; std::getline(rows, row);) {
        const int type = std::stoi(row);
        // Must come before the insert, which would otherwise make every row look like a duplicate.
        if (found.count(type) > 0)
            ++inBoth;
        found.insert(type);
    }
    // At least one copy is required, not exactly one: a kill between the rename and the delete
    // leaves a row in both places, which is accepted. Such rows are reported below but do not fail
    // the test.
    for (int type = 0; type < kRuns * kRowsPerRun; ++type)
        ASSERT_GE(found.count(type), 1u) << "row " << type << " was lost";
    RecordProperty("RowsInDatabaseAndFile", inBoth);
    std::cout << kRuns << " kills, " << killedWhileWriting
              << " while an export file was being written; rows found both in the database and "
                 "in an export file: "
              << inBoth << "\n";
}

}  // namespace
