/*
 * Computes the sizes, offsets and mode flags of a settings block followed by two texts, and
 * reduces them to the settings a session takes.
 */
#include "utils/trace_properties.h"

namespace Utils {
namespace {

// Bytes of a UTF-16 text with its terminating NUL.
std::uint32_t Utf16SizeWithNul(const std::wstring& text) {
    return static_cast<std::uint32_t>(2 * (text.size() + 1));
}

}  // namespace

// The path's text follows the name's: name "ab" (6 bytes) and path "c" (4) give a path offset of
// 126 and a size of 130. An empty path has offset 0, yet its NUL still adds two bytes to the size.
TraceProperties::TraceProperties(const Platform::Guid& sessionGuid, const std::wstring& sessionName,
                                 const std::wstring& logFilePath, bool realTime,
                                 std::uint32_t maximumFileSizeMbValue)
    : wnodeBufferSize(kFixedSize + Utf16SizeWithNul(sessionName) + Utf16SizeWithNul(logFilePath)),
      wnodeGuid(sessionGuid),
      maximumFileSizeMb(maximumFileSizeMbValue),
      logFileMode((realTime ? kTraceRealTimeMode : kTraceFileModeCircular) | kTraceUsePagedMemory |
                  kTraceNoPerProcessorBuffering),
      logFileNameOffset(logFilePath.empty() ? 0 : kFixedSize + Utf16SizeWithNul(sessionName)),
      loggerName(sessionName),
      logFileName(logFilePath) {}

Platform::Trace::SessionSettings TraceProperties::ToSessionSettings() const {
    Platform::Trace::SessionSettings settings;
    settings.sessionGuid = wnodeGuid;
    settings.logFilePath = logFileName;
    settings.bufferSizeKb = bufferSizeKb;
    settings.maximumFileSizeMb = maximumFileSizeMb;
    // Clear for a real-time session, since the constructor sets either the real-time or the
    // circular flag.
    settings.circular = (logFileMode & kTraceFileModeCircular) != 0;
    return settings;
}

}  // namespace Utils
