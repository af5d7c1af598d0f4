#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace/consumer.h"
#include "platform/trace/session.h"
#include "platform/types/text.h"
#include "utils/trace_log.h"

namespace TestSupport {

// Waits until the service's trace provider in this process is enabled at exactly the level
// (0: no session enables it); false after a minute.
inline bool AwaitServiceTraceLevel(std::uint8_t level) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Utils::traceProvider.enabledLevel.load() != level) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Starts a session writing the log file and enabling the service's trace provider at the level
// (registered by the caller), and waits until the provider knows it.
inline testing::AssertionResult StartServiceTraceSession(const std::wstring& name,
                                                         const std::wstring& logPath,
                                                         std::uint8_t level) {
    Platform::Trace::SessionSettings settings;
    settings.sessionGuid = Platform::Guid::NewRandom();
    settings.logFilePath = logPath;
    Platform::Trace::SessionHandle handle = 0;
    if (Platform::Trace::StartSession(name, settings, handle) != Platform::Error::Success)
        return testing::AssertionFailure() << "the trace session did not start";
    if (Platform::Trace::EnableProvider(handle, {.providerId = Utils::kTraceProviderGuid,
                                                 .level = level}) != Platform::Error::Success)
        return testing::AssertionFailure() << "the service provider was not enabled";
    if (!AwaitServiceTraceLevel(level == 0 ? 255 : level))
        return testing::AssertionFailure() << "the provider never saw the session";
    return testing::AssertionSuccess();
}

struct ServiceTraceLine {
    std::uint8_t level = 0;
    std::wstring text;
};

// The lines of the service's trace provider in a log file, in order.
inline std::vector<ServiceTraceLine> ReadServiceTraceLines(const std::wstring& logPath) {
    std::vector<ServiceTraceLine> lines;
    const auto reader = Platform::Trace::LogFileReader::Open(logPath);
    EXPECT_TRUE(reader);
    if (!reader)
        return lines;
    reader->Process(Platform::FileTime{0}, [&](const Platform::Trace::EventRecord& record) {
        if (record.providerId != Utils::kTraceProviderGuid || record.propertyData.size() != 2)
            return;
        const auto& data = record.propertyData[1];
        lines.push_back({record.level, Platform::Utf16LeToWide(data.data(), data.size() - 2)});
    });
    return lines;
}

}  // namespace TestSupport
