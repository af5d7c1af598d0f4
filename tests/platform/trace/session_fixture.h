#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/trace/consumer.h"
#include "platform/trace/session.h"
#include "tests/support/temp_root.h"

namespace TraceTest {

// One event as read back from a log file.
struct ReadEvent {
    Platform::Guid providerId;
    std::string providerName;
    std::string eventName;
    std::uint8_t level = 0;
};

// The events of a log file, without its header event; empty when the file cannot be opened.
inline std::vector<ReadEvent> ReadEvents(const std::filesystem::path& file) {
    std::vector<ReadEvent> events;
    const auto reader = Platform::Trace::LogFileReader::Open(file.wstring());
    if (!reader)
        return events;
    reader->Process(Platform::FileTime{}, [&](const Platform::Trace::EventRecord& record) {
        if (record.providerId != Platform::Trace::kEventTraceGuid)
            events.push_back(
                {record.providerId, record.providerName, record.eventName, record.level});
    });
    return events;
}

// A fresh machine root with a directory for log files; helpers start sessions in it.
class SessionTest : public ::testing::Test {
  protected:
    std::filesystem::path LogPath(const std::string& name) const {
        return root_.Path() / "logs" / (name + ".log");
    }

    // Starts a session writing LogPath(name); fails the test when it cannot.
    Platform::Trace::SessionHandle Start(const std::wstring& name, const std::string& file,
                                         std::uint32_t bufferSizeKb = 64) {
        std::filesystem::create_directories(root_.Path() / "logs");
        Platform::Trace::SessionSettings settings;
        settings.sessionGuid = Platform::Guid::NewRandom();
        settings.logFilePath = LogPath(file).wstring();
        settings.bufferSizeKb = bufferSizeKb;
        Platform::Trace::SessionHandle handle = 0;
        EXPECT_EQ(Platform::Trace::StartSession(name, settings, handle), Platform::Error::Success);
        return handle;
    }

    void Enable(Platform::Trace::SessionHandle handle, const Platform::Guid& provider,
                std::uint8_t level) {
        ASSERT_EQ(Platform::Trace::EnableProvider(handle, {provider, level, 0, 0}),
                  Platform::Error::Success);
    }

    TestSupport::TempMachineRoot root_;
};

}  // namespace TraceTest
