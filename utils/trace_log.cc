#include "utils/trace_log.h"

#include <stdexcept>
#include <string>

namespace Utils {

constinit TraceProvider traceProvider;

namespace detail {
namespace {

// The message, or the format as it stands when it cannot be applied to the arguments.
std::wstring FormatMessage(std::wstring_view format, std::span<const FormatArgument> arguments) {
    try {
        return Format(format, arguments);
    } catch (const std::invalid_argument&) {
        return std::wstring(format);
    }
}

}  // namespace

void WriteFormattedTraceLine(std::uint8_t level, const char* sourceFile, int sourceLine,
                             std::wstring_view format, std::span<const FormatArgument> arguments) {
    constexpr std::size_t kMaxCharacters = kTraceLineBufferSize - 1;
    std::wstring line = FormatWString(L"%hs(%d) : %ls - ", sourceFile ? sourceFile : "", sourceLine,
                                      kTraceComponentName);
    if (line.size() > kMaxCharacters)
        line.resize(kMaxCharacters);
    line +=
        std::wstring_view(FormatMessage(format, arguments)).substr(0, kMaxCharacters - line.size());

    // A session may have disabled the provider while the line was formatted.
    if (traceProvider.enabledLevel.load(std::memory_order_relaxed) < level)
        return;
    std::shared_ptr<const Platform::Trace::Provider> provider;
    {
        std::lock_guard lock(traceProvider.registrationLock);
        provider = traceProvider.registration;
    }
    if (!provider)
        return;
    Platform::Trace::EventDescriptor descriptor;
    descriptor.name = "DiagnosticTracing";
    descriptor.level = level;
    descriptor.opcode = 0;
    descriptor.keyword = 0;
    descriptor.decodingSource = Platform::Trace::DecodingSource::TraceLogging;
    Platform::Trace::EventFields fields;
    fields.Int32("EventType", 1).UnicodeString("Trace", line);
    // A failed write is not reported: the trace log has nowhere to report it.
    provider->Write(descriptor, fields);
}

}  // namespace detail
}  // namespace Utils
