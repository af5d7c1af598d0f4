// The service in process mode uploading to the collection server: rows of yesterday become
// files on the server, a stop never waits for the network, and a 401 switches uploading off for
// good.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/collection_server.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_root.h"
#include "tests/support/uploading_service.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::CollectionServer;
using TestSupport::kPoll;
using TestSupport::kProductKey;
using TestSupport::kServiceCfgKey;
using TestSupport::RunProcess;
using TestSupport::UtcText;
using TestSupport::WaitUntil;

class UploadCycle : public TestSupport::UploadingService {};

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
    PrepareRowsOfYesterday(1, "/uploadcomplete.php", "401");
    SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "14");
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return GetRegistry(kProductKey, "UTCTimeFirstUpload") == "-1\n"; },
                          30s, kPoll))
        << server_.Output();
    StopService();

    // The next start does not read DataCollection: only the intelligence collection runs.
    StartService();
    ASSERT_TRUE(WaitUntil(
        [] {
            return RunProcess(BinaryPath("norvakctl"), {"trace", "list"})
                       .out.find("IntelligenceEvents_Activity") != std::string::npos;
        },
        30s, kPoll));
    // The switches are evaluated right after that session starts, and a start that does not read
    // DataCollection shows nothing else (the test cannot see the service's own trace lines, and
    // the readiness it waits for comes before the start-up): a wait well past the evaluation.
    std::this_thread::sleep_for(2s);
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

}  // namespace
