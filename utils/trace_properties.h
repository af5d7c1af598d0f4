#pragma once

#include <cstdint>
#include <string>

#include "platform/trace/session.h"
#include "platform/types/guid.h"

// The description a trace controller keeps of its session: the fixed-size settings block that
// precedes the session name and the log-file path, its size and offsets, and the mode flags. A
// plain value; distinct objects may be used from any threads.
namespace Utils {

// Log-file modes.
inline constexpr std::uint32_t kTraceFileModeCircular = 0x00000002;
inline constexpr std::uint32_t kTraceRealTimeMode = 0x00000100;
inline constexpr std::uint32_t kTraceUsePagedMemory = 0x01000000;
inline constexpr std::uint32_t kTraceNoPerProcessorBuffering = 0x10000000;
// Wnode flag marking a block that describes a traced session.
inline constexpr std::uint32_t kWnodeFlagTracedGuid = 0x00020000;

struct TraceProperties {
    // Size of the settings block; the session name's UTF-16 text follows it.
    static constexpr std::uint32_t kFixedSize = 120;

    TraceProperties(const Platform::Guid& sessionGuid, const std::wstring& sessionName,
                    const std::wstring& logFilePath, bool realTime,
                    std::uint32_t maximumFileSizeMb);

    std::uint32_t wnodeBufferSize;  // the whole block: settings, name and path with their NULs
    std::uint32_t wnodeFlags = kWnodeFlagTracedGuid;
    Platform::Guid wnodeGuid;
    std::uint32_t wnodeClientContext = 0;  // the default clock
    std::uint32_t bufferSizeKb = 1000;
    std::uint32_t minimumBuffers = 1;
    std::uint32_t maximumBuffers = 0;  // the default
    std::uint32_t maximumFileSizeMb;
    std::uint32_t logFileMode;
    std::uint32_t flushTimerSeconds = 1;
    std::uint32_t enableFlags = 0;
    std::uint32_t ageLimit = 0;
    std::uint32_t loggerNameOffset = kFixedSize;
    std::uint32_t logFileNameOffset;  // 0 for a session without a log file
    std::wstring loggerName;
    std::wstring logFileName;

    // The session settings these properties ask for.
    Platform::Trace::SessionSettings ToSessionSettings() const;
};

}  // namespace Utils
