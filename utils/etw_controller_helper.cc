#include "utils/etw_controller_helper.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/trace/log_file.h"
#include "platform/trace/log_file_check.h"

#include "utils/event_log.h"
#include "utils/files.h"
#include "utils/guid_text.h"
#include "utils/paths.h"
#include "utils/unusable_log_file.h"

namespace Utils {
namespace {

// Whether the file is there under the instance and its writers can append to it.
bool WritersCanAppend(const std::wstring& path, std::uint64_t instance) {
    const auto writer = Platform::Trace::LogFileWriter::Open(path, instance);
    return writer && writer->CheckSharedState() != Platform::Error::InvalidData;
}

// Whether a running session writes the log file these settings describe, and the file is there
// under the session's instance, its writers able to append.
bool WritesAsConfigured(const Platform::Trace::SessionInfo& running,
                        const Platform::Trace::SessionSettings& settings) {
    const auto& found = running.settings;
    std::error_code failure;
    const bool samePath =
        std::filesystem::equivalent(found.logFilePath, settings.logFilePath, failure);
    return samePath && found.sessionGuid == settings.sessionGuid &&
           found.bufferSizeKb == settings.bufferSizeKb &&
           found.maximumFileSizeMb == settings.maximumFileSizeMb &&
           found.circular == settings.circular &&
           WritersCanAppend(found.logFilePath, running.handle);
}

// What makes the log file at the path unusable; nothing also when there is none yet.
std::optional<Platform::Trace::LogFileFault> DamageBeforeStart(const std::wstring& path) {
    if (path.empty())
        return std::nullopt;
    const auto fault = Platform::Trace::FindLogFileFault(path);
    if (fault == Platform::Trace::LogFileFault::Missing)
        return std::nullopt;
    return fault;
}

// A sequence, or "none".
std::wstring SequenceText(std::optional<std::uint64_t> sequence) {
    return sequence ? std::to_wstring(*sequence) : std::wstring(L"none");
}

// The one warning for a log file whose header was behind what it holds or what was read of it.
void ReportRaisedSequences(const std::wstring& path, const Platform::Trace::SequenceCheck& check) {
    WriteEventLog(L"Trace log file " + path +
                      L" was behind what was written to it and read from it (its header gave " +
                      std::to_wstring(check.headerNext) +
                      L" as the next event number; highest intact event in it: " +
                      SequenceText(check.highestRecord) + L"; highest taken from it: " +
                      SequenceText(check.highestTaken) + L"); its writers go on from " +
                      std::to_wstring(check.next),
                  Platform::EventLog::EntryType::Warning, kCategoryService, kEventIdFailure,
                  kEventSourceName);
}

}  // namespace

// traceProperties is built from the members, which works because the class declares it after them;
// members are initialised in declaration order.
ETWControllerHelper::ETWControllerHelper(const std::wstring& sessionNameValue,
                                         const std::wstring& logFilePathValue, bool realTimeValue,
                                         const Platform::Guid& sessionGuidValue,
                                         std::uint32_t maximumFileSizeMb)
    : sessionGuid(sessionGuidValue),
      sessionName(sessionNameValue),
      logFilePath(logFilePathValue),
      realTime(realTimeValue),
      traceProperties(sessionGuid, sessionName, logFilePath, realTime, maximumFileSizeMb) {
    if (!logFilePath.empty())
        CreateDirectoryTree(GetFileDirectory(logFilePath));
}

ETWControllerHelper::~ETWControllerHelper() {
    if (runsSessionStartedHere)
        StopTracing();
}

std::uint32_t ETWControllerHelper::StartTracing(std::uint8_t level,
                                                std::vector<Platform::Guid>& providers,
                                                bool restartIfExists) {
    std::printf("ETWControllerHelper::StartTracing\r\n");
    auto settings = traceProperties.ToSessionSettings();
    // The events an earlier run's file still holds are read before the new ones.
    settings.continueLogFile = true;
    if (takenSequences)
        settings.takenByConsumer = takenSequences();
    // A file damaged while no consumer read it (a missing one is a first start) is started anew
    // by the start below, and told here: the consumer then opens the new file and sees nothing.
    const std::optional<Platform::Trace::LogFileFault> fault = DamageBeforeStart(logFilePath);
    Platform::Trace::SequenceCheck check;
    Platform::Error status =
        Platform::Trace::StartSession(sessionName, settings, sessionHandle, &check);
    if (status == Platform::Error::AlreadyExists && restartIfExists) {
        const auto running = Platform::Trace::FindSession(sessionName);
        if (running && WritesAsConfigured(*running, settings) &&
            Platform::Trace::GoOnAboveTaken(running->settings.logFilePath, running->handle,
                                            settings.takenByConsumer,
                                            check) == Platform::Error::Success) {
            // Left running by a killed run: going on with it leaves no moment without a session,
            // so its writers lose nothing.
            sessionHandle = running->handle;
            status = Platform::Error::Success;
        } else {
            // Started with other settings, or its file is gone or damaged: ours replace it.
            Platform::Trace::StopSession(sessionName);
            status = Platform::Trace::StartSession(sessionName, settings, sessionHandle, &check);
        }
    }
    if (status == Platform::Error::Success && check.raised)
        ReportRaisedSequences(logFilePath, check);
    if (status == Platform::Error::Success)
        runsSessionStartedHere = true;
    // A taken-over session keeps its damaged file; its consumer renews and reports it.
    if (fault && (status != Platform::Error::Success || !DamageBeforeStart(logFilePath)))
        ReportUnusableLogFile(logFilePath, *fault, status == Platform::Error::Success);
    for (const auto& provider : providers) {
        status = Platform::Trace::EnableProvider(
            sessionHandle,
            {.providerId = provider, .level = level, .matchAnyKeyword = 0, .matchAllKeyword = 0});
        if (status != Platform::Error::Success) {
            std::printf(
                "ETWControllerHelper::StartTracing - StartTrace/EnableTraceEx failed with status "
                "%ld\r\n for provider %ls",
                static_cast<long>(Platform::ToNumber(status)), GuidToString(provider).c_str());
        }
    }
    providers.clear();
    return Platform::ToNumber(status);
}

std::uint32_t ETWControllerHelper::StopTracing() {
    std::printf("ETWControllerHelper::StopTracing\r\n");
    // Cleared before the stop is tried, so the destructor does not repeat it, whatever status
    // comes back.
    runsSessionStartedHere = false;
    Platform::Trace::FlushSession(sessionName);
    return Platform::ToNumber(Platform::Trace::StopSession(sessionName));
}

bool ETWControllerHelper::RenewLogFile() {
    std::printf("ETWControllerHelper::RenewLogFile\r\n");
    return Platform::Trace::RenewLogFile(sessionName, sessionHandle) == Platform::Error::Success;
}

}  // namespace Utils
