// The service under a service manager: a fake manager's notification socket stands in for
// systemd, signals are its controls.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "platform/registry/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_service_manager.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::RunProcess;
namespace EventLog = Platform::EventLog;
namespace Registry = Platform::Registry;

// Launches the service with NOTIFY_SOCKET pointing at a fake manager, sends it signals and
// compares two records of the run: the states reported over the socket and the entries in the
// event log. A plain start and stop reports 2, 4, 3, 1. Tests first wait for a sign that the
// service can take a signal, and compare the complete lists after it has exited, when it can add
// nothing more. The lists must match exactly, so an extra, missing or reordered report fails a
// test.
constexpr int kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4;

// The parts of a log entry that the tests compare. The defaulted operator== covers all four, which
// lets whole vectors be compared at once.
struct EntrySummary {
    std::wstring text;
    EventLog::EntryType type;
    int category;
    unsigned eventId;
    bool operator==(const EntrySummary&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EntrySummary. Each wide character is cut to a char, which suits the ASCII texts used here.
void PrintTo(const EntrySummary& entry, std::ostream* out) {
    *out << std::string(entry.text.begin(), entry.text.end()) << " (type "
         << static_cast<int>(entry.type) << ", category " << entry.category << ", ID "
         << entry.eventId << ")";
}

const EntrySummary kStarting{L"Service Starting", EventLog::EntryType::Success, 1, 16};
const EntrySummary kStarted{L"Service started/resumed", EventLog::EntryType::Information, 0, 0};
// Differs from kStarting in its text alone; type, category and ID are the same.
const EntrySummary kStopping{L"Service Stopping", EventLog::EntryType::Success, 1, 16};
const EntrySummary kStoppedEntry{L"Service stopped", EventLog::EntryType::Information, 0, 0};
const EntrySummary kBadRequest{L"Bad service request", EventLog::EntryType::Information, 0, 0};

class ServiceMode : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-Service"}).exitCode, 0);
    }

    // Returns without waiting for start-up. The caller must wait before it sends a signal, because
    // one that is neither blocked nor handled yet would kill the process.
    std::unique_ptr<ChildProcess> StartService() {
        return std::make_unique<ChildProcess>(BinaryPath("norvaknetworktrackingservice"),
                                              std::vector<std::string>{},
                                              std::map<std::string, std::optional<std::string>>{
                                                  {"NOTIFY_SOCKET", manager_.NotifySocket()}});
    }

    // The X_NORVAK_STATE numbers of every status report, in order.
    std::vector<int> ReportedStates() {
        std::vector<int> states;
        for (const auto& message : manager_.Messages()) {
            const auto at = message.find("X_NORVAK_STATE=");
            // 15 is the length of "X_NORVAK_STATE=". std::stoi stops at the first character that
            // is no digit, so "X_NORVAK_STATE=4" followed by a newline and more fields still gives
            // 4.
            if (at != std::string::npos)
                states.push_back(std::stoi(message.substr(at + 15)));
        }
        return states;
    }

    static std::vector<EntrySummary> Entries() {
        std::vector<EntrySummary> entries;
        for (const auto& entry : EventLog::ReadEntries()) {
            EXPECT_EQ(entry.source, L"Norvak Analytics Service");
            // Only the first string is kept; an entry without strings gets an empty text instead
            // of an access past the end.
            entries.push_back({entry.strings.empty() ? L"" : entry.strings[0], entry.type,
                               entry.category, entry.eventId});
        }
        return entries;
    }

    // Polls the whole log and compares the text alone, so an older entry with the same text would
    // satisfy it at once. The tests wait only for texts that occur once in a run.
    static bool WaitForEntry(const std::wstring& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : Entries()) {
                if (entry.text == text)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // A failed ASSERT_TRUE leaves only this function; the caller carries on with its own
    // comparisons.
    static void ExpectCleanExit(ChildProcess& service) {
        const auto result = service.Wait(60s);
        ASSERT_TRUE(result.has_value()) << "the service did not stop";
        // Zero means that the process ended by itself; a SIGTERM that took its default action
        // would show up here.
        EXPECT_EQ(result->signal, 0);
        EXPECT_EQ(result->exitCode, 0) << result->err;
    }

    // A clean exit after exactly the four states and the four entries of a start and a stop.
    void ExpectPlainLifeCycle(ChildProcess& service) {
        ExpectCleanExit(service);
        EXPECT_EQ(ReportedStates(),
                  (std::vector<int>{kStartPending, kRunning, kStopPending, kStopped}));
        EXPECT_EQ(Entries(),
                  (std::vector<EntrySummary>{kStarting, kStarted, kStopping, kStoppedEntry}));
    }

    TestSupport::TempMachineRoot root_;
    TestSupport::FakeServiceManager manager_;
};

TEST_F(ServiceMode, ReportsStatesInOrderAndStopsOnSigterm) {
    auto service = StartService();
    ASSERT_TRUE(manager_.WaitForMessage("READY=1", 30s)) << service->Err();
    EXPECT_EQ(ReportedStates(), (std::vector<int>{kStartPending, kRunning}));

    service->Signal(SIGTERM);
    ExpectPlainLifeCycle(*service);
}

TEST_F(ServiceMode, ParamChangeIsABadRequestAndOtherControlsDoNothing) {
    auto service = StartService();
    ASSERT_TRUE(manager_.WaitForMessage("READY=1", 30s)) << service->Err();

    service->Signal(SIGHUP);
    // Waiting here fixes the order of the entries: signals pending together need not be taken in
    // the order they were sent.
    ASSERT_TRUE(WaitForEntry(kBadRequest.text, 30s));
    EXPECT_EQ(ReportedStates(), (std::vector<int>{kStartPending, kRunning}));

    // Interrogate and power events are accepted silently: no entry, no report.
    service->Signal(SIGUSR1);
    service->Signal(SIGPWR);
    service->Signal(SIGTERM);
    ExpectCleanExit(*service);
    EXPECT_EQ(ReportedStates(),
              (std::vector<int>{kStartPending, kRunning, kStopPending, kStopped}));
    // A report or entry caused by SIGUSR1 or SIGPWR would lengthen one of these lists and fail the
    // comparison.
    EXPECT_EQ(Entries(), (std::vector<EntrySummary>{kStarting, kStarted, kBadRequest, kStopping,
                                                    kStoppedEntry}));
}

TEST_F(ServiceMode, StopDuringTheStartSleepIsCarriedOutAfterStartUp) {
    const std::uint32_t sleepMs = 1500;
    // Set before the launch, since the sleep is part of start-up.
    ASSERT_EQ(Registry::SetValue(
                  Registry::Root::LocalMachine,
                  L"SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG",
                  L"Debug_SleepServiceStart", RegistryValues::DWord(sleepMs)),
              Platform::Error::Success);
    const auto started = std::chrono::steady_clock::now();
    auto service = StartService();
    // Once SIGTERM is blocked, it stays pending until the service asks for it instead of ending
    // the process.
    ASSERT_TRUE(service->WaitForSignalBlocked(SIGTERM, 30s));
    ASSERT_TRUE(WaitForEntry(kStarting.text, 30s));
    service->Signal(SIGTERM);  // arrives before the control handler exists

    ExpectCleanExit(*service);
    // The clock was read before the launch, so a shorter time would prove that the stop had cut
    // the 1500 ms sleep short.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(sleepMs));
    // Running is still reported although the stop was already pending: start-up completes first.
    EXPECT_EQ(ReportedStates(),
              (std::vector<int>{kStartPending, kRunning, kStopPending, kStopped}));
    EXPECT_EQ(Entries(),
              (std::vector<EntrySummary>{kStarting, kStarted, kStopping, kStoppedEntry}));
}

TEST_F(ServiceMode, SecondStopFindsNothingLeftToDo) {
    auto service = StartService();
    ASSERT_TRUE(manager_.WaitForMessage("READY=1", 30s)) << service->Err();
    // Both stop-type controls are pending together, as a pre-shutdown followed by a shutdown.
    service->Signal(SIGINT);
    service->Signal(SIGTERM);
    // If the second signal were carried out as well, another stop-pending state or "Service
    // Stopping" entry would break the exact match.
    ExpectPlainLifeCycle(*service);
}

}  // namespace
