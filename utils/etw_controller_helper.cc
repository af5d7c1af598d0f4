#include "utils/etw_controller_helper.h"

#include <cstdio>

#include "utils/files.h"
#include "utils/guid_text.h"
#include "utils/paths.h"

namespace Utils {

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
    const auto settings = traceProperties.ToSessionSettings();
    Platform::Error status = Platform::Trace::StartSession(sessionName, settings, sessionHandle);
    if (status == Platform::Error::AlreadyExists && restartIfExists) {
        // The running session may have been started with other settings; ours replace them.
        Platform::Trace::StopSession(sessionName);
        status = Platform::Trace::StartSession(sessionName, settings, sessionHandle);
    }
    if (status == Platform::Error::Success)
        runsSessionStartedHere = true;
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
    runsSessionStartedHere = false;
    Platform::Trace::FlushSession(sessionName);
    return Platform::ToNumber(Platform::Trace::StopSession(sessionName));
}

}  // namespace Utils
