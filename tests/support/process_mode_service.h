#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "etw/etw_consumerdatadispatcher_appdomainstatistics.h"
#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "etw/etw_consumerdatadispatcher_userinteractiondata.h"
#include "platform/eventlog/event_log.h"
#include "platform/trace/log_file.h"
#include "platform/trace/session.h"
#include "platform/types/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace TestSupport {

inline const std::string kProductKey = "HKLM\\SOFTWARE\\TesraNetworks";
inline const std::string kServiceCfgKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG";
inline const std::set<std::string> kAllSessions{
    "AppDomainStatistics_Activity", "IntelligenceEvents_Activity", "UserInteraction_Activity"};

// The service in process mode under a fresh machine root, registered, with every collection on,
// no upload cycle (none may take rows away) and room for every intelligence row. One object per
// test; the service it started is stopped in order when the object ends.
//
// Threads: the test's thread only.
class ProcessModeService {
  public:
    ProcessModeService() {
        EXPECT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode,
                  0);
        SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "0");
        SetRegistry(kServiceCfgKey, "MaxRowsIntelligenceUXTable", "REG_DWORD", "100000000");
        SetRegistry(kProductKey, "DataCollection", "REG_DWORD", "14");
    }
    ~ProcessModeService() {
        if (process_)
            Stop();
    }
    ProcessModeService(const ProcessModeService&) = delete;
    ProcessModeService& operator=(const ProcessModeService&) = delete;

    static void SetRegistry(const std::string& key, const std::string& name,
                            const std::string& type, const std::string& data) {
        const auto set = RunProcess(BinaryPath("norvakctl"), {"reg", "set", key, name, type, data});
        EXPECT_EQ(set.exitCode, 0) << set.err;
    }

    // Starts the service and waits until it has taken over its stop signals.
    void Start() {
        StartWithoutWaiting();
        EXPECT_TRUE(process_->WaitForSignalBlocked(SIGINT, std::chrono::seconds(30)))
            << process_->Err();
    }
    void StartWithoutWaiting() {
        process_ = std::make_unique<ChildProcess>(BinaryPath("norvaknetworktrackingservice"),
                                                  std::vector<std::string>{});
    }

    // Sends the stop signal and waits for the end; the result, or nothing when the process did
    // not end in time (it is killed then).
    std::optional<ProcessResult> Stop(
        int signal = SIGINT, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        process_->Signal(signal);
        auto result = process_->Wait(timeout);
        EXPECT_TRUE(result.has_value()) << "the service did not stop";
        if (result) {
            EXPECT_EQ(result->exitCode, 0) << result->err;
        }
        process_.reset();
        return result;
    }
    // Kills the service; how it ended (an exit when it had stopped already).
    std::optional<ProcessResult> Kill() {
        process_->Signal(SIGKILL);
        auto result = process_->Wait(std::chrono::seconds(30));
        EXPECT_TRUE(result.has_value());
        process_.reset();
        return result;
    }
    bool Running() const { return process_ != nullptr; }
    ChildProcess& Process() { return *process_; }

    const std::filesystem::path& Root() const { return root_.Path(); }
    std::filesystem::path ActivityLog() const {
        return root_.Path() / "var/lib/TesraNetworks/Norvak/ActivityLog";
    }
    std::filesystem::path Database() const { return ActivityLog() / "ActivityLog.db"; }

    // The query's output, waiting up to a minute while the service holds the database.
    std::string Sql(const std::string& statement) const {
        const auto result = RunProcess("/usr/bin/sqlite3",
                                       {"-cmd", ".timeout 60000", Database().string(), statement});
        EXPECT_EQ(result.exitCode, 0) << statement << ": " << result.err;
        return result.out;
    }

    // Names of the running trace sessions.
    static std::set<std::string> Sessions() {
        std::set<std::string> names;
        std::istringstream lines(RunProcess(BinaryPath("norvakctl"), {"trace", "list"}).out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty())
                names.insert(line.substr(0, line.find(' ')));
        }
        return names;
    }
    // A collection's session name and the number of providers it enables.
    template <typename Collection>
    static std::pair<const std::string, std::size_t> ProvidersOf() {
        return {Platform::WideToUtf8Lossy(Collection::kSessionName), Collection::kProviders.size()};
    }
    // Whether exactly these sessions run and each takes events: its log file is there under the
    // session's instance and every provider of its collection is enabled (a service killed
    // between starting a session and enabling its providers leaves one that takes nothing). A
    // session a killed run left stays listed after its log file was deleted, and what a program
    // writes into it is lost until the service has replaced it.
    static bool SessionsTakeEvents(const std::set<std::string>& expected) {
        static const std::map<std::string, std::size_t> kProvidersOfCollection = {
            ProvidersOf<NorvakNetworkTrackingService::IntelligenceEventsCollection>(),
            ProvidersOf<NorvakNetworkTrackingService::AppDomainStatisticsCollection>(),
            ProvidersOf<NorvakNetworkTrackingService::UserInteractionCollection>()};
        std::set<std::string> names;
        for (const auto& session : Platform::Trace::ListSessions()) {
            const std::string name = Platform::WideToUtf8Lossy(session.name);
            const auto providers = kProvidersOfCollection.find(name);
            if (session.providers.size() <
                (providers == kProvidersOfCollection.end() ? 1 : providers->second))
                return false;
            if (!Platform::Trace::LogFileWriter::Open(session.settings.logFilePath, session.handle))
                return false;
            names.insert(name);
        }
        return names == expected;
    }
    // Waits until exactly these sessions run and take events.
    static bool WaitForSessions(const std::set<std::string>& expected) {
        return WaitUntil([&] { return SessionsTakeEvents(expected); }, std::chrono::seconds(30),
                         std::chrono::milliseconds(50));
    }
    // Sets DataCollection and waits until exactly these sessions run, writing the value again
    // while waiting: the monitor notices a change only once it has armed its watch.
    static bool SwitchCollections(const std::string& dataCollection,
                                  const std::set<std::string>& expected) {
        return WaitUntil(
            [&] {
                SetRegistry(kProductKey, "DataCollection", "REG_DWORD", dataCollection);
                return WaitUntil([&] { return Sessions() == expected; },
                                 std::chrono::milliseconds(500), std::chrono::milliseconds(50));
            },
            std::chrono::seconds(30), std::chrono::milliseconds(0));
    }

    // The lost-events count that norvakctl trace list shows for the session; 0 without one.
    static std::uint64_t SessionLost(const std::string& session) {
        std::istringstream lines(RunProcess(BinaryPath("norvakctl"), {"trace", "list"}).out);
        for (std::string line; std::getline(lines, line);) {
            const auto lost = line.find("  lost=");
            if (line.rfind(session + " ", 0) == 0 && lost != std::string::npos)
                return std::stoull(line.substr(lost + 7));
        }
        return 0;
    }

    // The service's event-log entries whose first string starts with the text.
    static std::vector<Platform::EventLog::Entry> Entries(const std::wstring& text) {
        std::vector<Platform::EventLog::Entry> found;
        for (auto& entry : Platform::EventLog::ReadEntries()) {
            if (entry.source == L"Norvak Analytics Service" && !entry.strings.empty() &&
                entry.strings[0].starts_with(text))
                found.push_back(std::move(entry));
        }
        return found;
    }

    // The events the overwrite warnings of the event log count in all.
    static std::uint64_t EventsReportedOverwritten() {
        std::uint64_t events = 0;
        for (const auto& entry : Entries(L"Trace log file ")) {
            const std::wstring& text = entry.strings[0];
            const auto end = text.find(L" events were overwritten before they could be read");
            const auto start = text.rfind(L": ", end);
            if (end != std::wstring::npos && start != std::wstring::npos)
                events += std::stoull(text.substr(start + 2, end - start - 2));
        }
        return events;
    }

  private:
    TempMachineRoot root_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace TestSupport
