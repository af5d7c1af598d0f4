#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/store_fault.h"
#include "platform/eventlog/event_log.h"
#include "platform/trace/session.h"
#include "platform/types/text.h"
#include "tests/db/database_fixture.h"
#include "tests/support/service_trace.h"
#include "utils/etw_provider_helper.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {

// How a failed expectation shows a store fault.
inline void PrintTo(const StoreFault& fault, std::ostream* out) {
    *out << "{" << Platform::WideToUtf8Lossy(fault.eventLogText) << " | "
         << Platform::WideToUtf8Lossy(fault.traceText) << " | "
         << Platform::WideToUtf8Lossy(fault.reason) << " | " << fault.resultCode << "}";
}

}  // namespace NorvakNetworkTrackingService

// The database fixture with a trace session of the service's provider and readers of the trace
// lines and event-log entries the database wrote.
namespace DatabaseTest {

inline constexpr wchar_t kSessionName[] = L"ActivityLogDBFailureTest";
inline constexpr std::wstring_view kLinePrefix = L"activitylogdb(";
inline constexpr std::wstring_view kComponent = L") : Norvak Network Tracking Service - ";

// Failures of the database write a level-1 trace line and an error entry of the database
// category; this fixture records both.
class FailureFixture : public DatabaseFixture {
  protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(helper_.Register());
        testing::internal::GetCapturedStdout();

        ASSERT_TRUE(TestSupport::StartServiceTraceSession(kSessionName, LogPath(), 6));
    }

    void TearDown() override {
        Platform::Trace::StopSession(kSessionName);
        EXPECT_TRUE(TestSupport::AwaitServiceTraceLevel(0));
        testing::internal::CaptureStdout();
        helper_.UnRegister();
        testing::internal::GetCapturedStdout();
    }

    std::wstring LogPath() const { return (root_.Path() / "db.etl").wstring(); }

    // The messages of the level-1 lines from this source file, prefix checked and removed.
    std::vector<std::wstring> FailureLines() const {
        std::vector<std::wstring> lines;
        for (const auto& [level, text] : TestSupport::ReadServiceTraceLines(LogPath())) {
            EXPECT_EQ(level, 1) << Platform::WideToUtf8Lossy(text);
            EXPECT_EQ(text.rfind(kLinePrefix, 0), 0u) << Platform::WideToUtf8Lossy(text);
            const auto component = text.find(kComponent);
            EXPECT_NE(component, std::wstring::npos);
            if (component != std::wstring::npos)
                lines.push_back(text.substr(component + kComponent.size()));
        }
        return lines;
    }

    // The strings of the event-log entries, each checked to be a database failure entry.
    static std::vector<std::wstring> FailureEntries() {
        std::vector<std::wstring> texts;
        for (const auto& entry : Platform::EventLog::ReadEntries()) {
            EXPECT_EQ(entry.source, L"Norvak Analytics Service");
            EXPECT_EQ(entry.type, Platform::EventLog::EntryType::Error);
            EXPECT_EQ(entry.category, 2);
            EXPECT_EQ(entry.eventId, 20u);
            EXPECT_EQ(entry.strings.size(), 1u);
            if (!entry.strings.empty())
                texts.push_back(entry.strings[0]);
        }
        return texts;
    }

    // Every event-log entry, oldest first.
    static std::vector<Platform::EventLog::Entry> Entries() {
        return Platform::EventLog::ReadEntries();
    }

    Utils::ETWProviderHelper helper_{Utils::traceProvider};
};

}  // namespace DatabaseTest
