#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "platform/trace/provider.h"
#include "platform/types/guid.h"
#include "utils/format.h"

// The service's trace lines: one event of its own trace provider per noteworthy step or failure,
// written only while a trace session enables the provider at the line's level. A disabled line
// costs one comparison; nothing is formatted then.
namespace Utils {

inline constexpr char kTraceProviderName[] = "TesraNetworkServiceTracingProvider";
inline constexpr Platform::Guid kTraceProviderGuid{
    0xF6BE081F, 0x1A24, 0x4515, {0x95, 0xA5, 0x8F, 0xBE, 0x1A, 0xB5, 0x80, 0x03}};

// Levels of the lines.
inline constexpr std::uint8_t kTraceLevelFailure = 1;    // failures of the database, uploads
inline constexpr std::uint8_t kTraceLevelLifecycle = 2;  // service start and stop
inline constexpr std::uint8_t kTraceLevelVerbose = 6;    // progress

// The process's trace provider (one object, traceProvider below). ETWProviderHelper registers
// and unregisters it; the enable callback keeps enabledLevel current on the trace facility's
// watcher thread.
//
// Threads: enabledLevel is read by every writing thread without a lock; the registration is
// guarded by its mutex, taken only by enabled lines and by Register/UnRegister.
struct TraceProvider {
    // 0 while no session enables the provider; 255 when a session takes every level.
    std::atomic<std::uint8_t> enabledLevel{0};
    std::atomic<std::uint64_t> enabledKeywords{0};  // recorded; lines carry no keywords
    std::mutex registrationLock;
    std::shared_ptr<const Platform::Trace::Provider> registration;
};

extern TraceProvider traceProvider;

// Component named in every line.
inline constexpr wchar_t kTraceComponentName[] = L"Norvak Network Tracking Service";

// Characters of a line, its terminating NUL included; longer lines are cut.
inline constexpr std::size_t kTraceLineBufferSize = 2048;

namespace detail {

// Formats "<sourceFile>(<sourceLine>) : <component> - <message>" and writes it when the
// provider is still enabled at the level. A malformed format writes the format unformatted.
void WriteFormattedTraceLine(std::uint8_t level, const char* sourceFile, int sourceLine,
                             std::wstring_view format, std::span<const FormatArgument> arguments);

}  // namespace detail

// Writes one trace line of the level: the prefix "%hs(%d) : %ls - " of the source file name,
// the line number and the component name, then the message made printf-style (utils/format.h)
// from the format and arguments. Nothing at all happens unless a session enables the provider
// at that level; the format is taken as a pointer so that not even its length is computed then.
// Any thread.
template <typename... Arguments>
inline void WriteTraceLine(std::uint8_t level, const char* sourceFile, int sourceLine,
                           const wchar_t* format, const Arguments&... arguments) {
    if (traceProvider.enabledLevel.load(std::memory_order_relaxed) < level)
        return;
    const std::array<detail::FormatArgument, sizeof...(Arguments)> list{
        detail::FormatArgument(arguments)...};
    detail::WriteFormattedTraceLine(level, sourceFile, sourceLine, format ? format : L"", list);
}

}  // namespace Utils

// A trace line from the calling source line: TRACE_LINE(Utils::kTraceLevelVerbose,
// "activitylogdb", L"Inserted %d rows", count).
#define TRACE_LINE(level, sourceFile, ...) \
    ::Utils::WriteTraceLine((level), (sourceFile), __LINE__, __VA_ARGS__)
