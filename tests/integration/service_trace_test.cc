// The service's own trace lines, read back the way an operator does: a session enabling the
// service's provider, then norvakctl trace dump of its log file.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fake_service_manager.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::RunProcess;

// Captures what the service's provider writes during one start and stop, and compares the texts
// with an exact list. The diagnostic session has to be running before the service is launched, or
// the start-up lines would be lost. After the service has exited, the session's log file is dumped
// as text and each line of this provider is checked for its format and reduced to its message. In
// service mode the life-cycle lines must appear; in process mode there must be none.
const std::string kProvider = "{F6BE081F-1A24-4515-95A5-8FBE1AB58003}";

class ServiceTrace : public testing::Test {
  protected:
    TestSupport::ProcessResult Ctl(const std::vector<std::string>& args) {
        return RunProcess(BinaryPath("norvakctl"), args);
    }

    // The level follows the provider's GUID after a colon, so level 6 gives "{...}:6".
    void StartDiagnosticSession(int level) {
        const auto started = Ctl({"trace", "start", "Diagnostics", "--file", LogPath(),
                                  "--provider", kProvider + ":" + std::to_string(level)});
        ASSERT_EQ(started.exitCode, 0) << started.err;
    }

    std::string LogPath() const { return (root_.Path() / "diagnostics.etl").string(); }

    // The Trace texts of the service module's lines, without their source prefix, in order;
    // each line's prefix is checked on the way.
    std::vector<std::string> TraceTexts(
        const std::string& source = "norvaknetworktrackingservice") {
        const auto dump = Ctl({"trace", "dump", LogPath()});
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
        // Captures level, source and message. A line with Trace="activitylogdbuploader(12) :
        // Norvak Network Tracking Service - Done" gives the source activitylogdbuploader and the
        // message Done. The number in parentheses may be anything, so expectations do not depend
        // on it.
        const std::regex line(
            "DiagnosticTracing level=(\\d+) opcode=0 EventType=1 Trace=\""
            "(\\w+)\\(\\d+\\) : Norvak Network Tracking Service - (.*)\"$");
        std::vector<std::string> texts;
        std::istringstream lines(dump.out);
        for (std::string text; std::getline(lines, text);) {
            std::smatch match;
            // Lines of other providers are skipped before the format check, which they need not
            // meet.
            if (text.find(kProvider) == std::string::npos)
                continue;
            // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
            EXPECT_TRUE(std::regex_search(text, match, line)) << text;
            // After a failed search match is empty: the line has been reported as a failure and is
            // left out of the result.
            if (!match.empty() && match[2].str() == source)
                texts.push_back(match[3].str());
        }
        return texts;
    }

    TestSupport::TempMachineRoot root_;
};

TEST_F(ServiceTrace, ServiceModeWritesTheLifeCycleLines) {
    ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-Service"}).exitCode, 0);
    // No upload cycle may add its lines, however short the drawn delay.
    ASSERT_EQ(
        Ctl({"reg", "set",
             "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG",
             "DataUploading", "REG_DWORD", "0"})
            .exitCode,
        0);
    StartDiagnosticSession(6);

    // Created before the service, which needs the socket's name in its environment, and destroyed
    // after it.
    TestSupport::FakeServiceManager manager;
    ChildProcess service(BinaryPath("norvaknetworktrackingservice"), {},
                         {{"NOTIFY_SOCKET", manager.NotifySocket()}});
    ASSERT_TRUE(manager.WaitForMessage("READY=1", 30s)) << service.Err();
    service.Signal(SIGTERM);
    const auto result = service.Wait(60s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitCode, 0) << result->err;

    // Compared letter by letter, including "miliseconds" and the double space after "Running". The
    // sleep is 0 because this test sets no Debug_SleepServiceStart.
    EXPECT_EQ(TraceTexts(), (std::vector<std::string>{
                                "Starting --------------------",
                                "Sleeping 0 miliseconds before Continuing to start...",
                                "Sleep Done, Service Startup Continuing NOW!.....",
                                "Up and Running  --------------------",
                                "Stopping --------------------",
                                "Shutdown --------------------",
                            }));
    // The uploader is created during start-up whether or not it is started.
    const auto uploaderLines = TraceTexts("activitylogdbuploader");
    // Fatal, since the next line reads element 0.
    ASSERT_EQ(uploaderLines.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // file name after it open.
    EXPECT_EQ(uploaderLines[0].rfind("ActivityLogDBUploader Initialization --  file ", 0), 0u);
}

TEST_F(ServiceTrace, ProcessModeWritesNoTraceLines) {
    ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode, 0);
    StartDiagnosticSession(0);

    ChildProcess service(BinaryPath("norvaknetworktrackingservice"), {});
    // There is no notification socket here and so no READY=1 to wait for; the blocked SIGINT shows
    // instead that the signal will be held for the service.
    ASSERT_TRUE(service.WaitForSignalBlocked(SIGINT, 30s));
    service.Signal(SIGINT);
    const auto result = service.Wait(60s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitCode, 0) << result->err;
    // Covers the lines whose source is the service module; lines of the provider from other
    // sources only get the format check.
    EXPECT_TRUE(TraceTexts().empty());
}

}  // namespace
