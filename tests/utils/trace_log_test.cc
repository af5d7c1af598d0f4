/*
 * Tests trace lines as a log reader gets them back. The fixture registers the provider; a test
 * then starts a session that logs to a file under a temporary root, sends lines through
 * Utils::WriteTraceLine or TRACE_LINE, and decodes that file with Lines(). StartSession must come
 * before the writes and wait until the provider has learnt its level, since lines are dropped
 * while no session enables it. That level sits in the global Utils::traceProvider, which these
 * tests share.
 */
#include "utils/trace_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace/consumer.h"
#include "platform/trace/session.h"
#include "platform/types/text.h"
#include "tests/support/service_trace.h"
#include "tests/support/temp_root.h"
#include "utils/etw_provider_helper.h"

namespace {

using Platform::Guid;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct TraceLine {
    std::uint8_t level;
    std::wstring text;
};

// An argument that counts how often it is formatted.
struct CountingArgument {
    int* conversions;
    operator std::wstring_view() const {
        ++*conversions;
        return L"counted";
    }
};

class TraceLogTest : public ::testing::Test {
  protected:
    // Register prints its name to standard output; the capture keeps that out of the test's own
    // output and checks it.
    void SetUp() override {
        CaptureStdout();
        ASSERT_TRUE(helper_.Register());
        EXPECT_EQ(GetCapturedStdout(), "ETWProviderHelper::Register\n");
    }

    std::wstring LogPath() const { return (root_.Path() / "trace.etl").wstring(); }

    // Starts a session enabling the provider at the level and waits until the provider knows.
    void StartSession(std::uint8_t level, const Guid& provider = Utils::kTraceProviderGuid) {
        Platform::Trace::SessionSettings settings;
        settings.sessionGuid = Guid::NewRandom();
        settings.logFilePath = LogPath();
        Platform::Trace::SessionHandle handle = 0;
        ASSERT_EQ(Platform::Trace::StartSession(L"TraceLogTest", settings, handle),
                  Platform::Error::Success);
        ASSERT_EQ(Platform::Trace::EnableProvider(handle, {.providerId = provider, .level = level}),
                  Platform::Error::Success);
        // The wait is for the tested provider alone, as enabling another one leaves its level
        // unchanged. Level 0 in a session means all levels, and the provider keeps it as 255,
        // because its own 0 stands for not enabled.
        if (provider == Utils::kTraceProviderGuid) {
            ASSERT_TRUE(TestSupport::AwaitServiceTraceLevel(level == 0 ? 255 : level));
        }
    }

    // The trace lines in the session's log file.
    std::vector<TraceLine> Lines() const {
        std::vector<TraceLine> lines;
        const auto reader = Platform::Trace::LogFileReader::Open(LogPath());
        EXPECT_TRUE(reader);
        if (!reader)
            return lines;
        reader->Process(Platform::FileTime{0}, [&](const Platform::Trace::EventRecord& record) {
            if (record.providerId != Utils::kTraceProviderGuid)
                return;
            EXPECT_EQ(record.providerName, "TesraNetworkServiceTracingProvider");
            EXPECT_EQ(record.eventName, "DiagnosticTracing");
            EXPECT_EQ(record.opcode, 0);
            EXPECT_EQ(record.keyword, 0u);
            EXPECT_EQ(record.decodingSource, Platform::Trace::DecodingSource::TraceLogging);
            EXPECT_EQ(record.properties.size(), 2u);
            // EXPECT does not stop, so this return keeps a record with too few properties from
            // being indexed past its end below.
            if (record.properties.size() != 2u)
                return;
            EXPECT_EQ(record.properties[0].name, L"EventType");
            EXPECT_EQ(record.properties[0].inType, Platform::Trace::InType::Int32);
            EXPECT_EQ(record.propertyData[0], (std::vector<std::uint8_t>{1, 0, 0, 0}));
            EXPECT_EQ(record.properties[1].name, L"Trace");
            EXPECT_EQ(record.properties[1].inType, Platform::Trace::InType::UnicodeString);
            const auto& text = record.propertyData[1];
            // The stored text ends in a two-byte terminator, which is left off here.
            lines.push_back({record.level, Platform::Utf16LeToWide(text.data(), text.size() - 2)});
        });
        return lines;
    }

    std::vector<std::uint8_t> LevelsOf(const std::vector<TraceLine>& lines) const {
        std::vector<std::uint8_t> levels;
        for (const auto& line : lines)
            levels.push_back(line.level);
        return levels;
    }

    // Declared before helper_, so the root is still there when helper_ is destroyed.
    TestSupport::TempMachineRoot root_;
    Utils::ETWProviderHelper helper_{Utils::traceProvider};
};

TEST_F(TraceLogTest, WithoutAnEnablingSessionNothingIsFormattedOrWritten) {
    StartSession(0, Guid{0x12345678, 0, 0, {}});  // a session, but for another provider
    int conversions = 0;
    for (const std::uint8_t level : {1, 2, 6})
        Utils::WriteTraceLine(level, "activitylogdb", 1, L"%ls", CountingArgument{&conversions});
    // Zero conversions means the level is checked before the arguments are touched, so a line
    // nobody listens to costs no formatting.
    EXPECT_EQ(conversions, 0);
    EXPECT_EQ(Utils::traceProvider.enabledLevel.load(), 0);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(TraceLogTest, SessionLevelDecidesWhichLinesGoOut) {
    struct Case {
        std::uint8_t sessionLevel;
        std::vector<std::uint8_t> received;
    };
    // A session takes lines up to its own level: 2 lets 1 and 2 through and drops 6, while 0 takes
    // all three.
    for (const Case& c : {Case{2, {1, 2}}, Case{0, {1, 2, 6}}, Case{1, {1}}, Case{6, {1, 2, 6}}}) {
        StartSession(c.sessionLevel);
        int conversions = 0;
        for (const std::uint8_t level : {1, 2, 6})
            Utils::WriteTraceLine(level, "activitylogdb", 7, L"%ls",
                                  CountingArgument{&conversions});
        EXPECT_EQ(LevelsOf(Lines()), c.received) << "session level " << int{c.sessionLevel};
        EXPECT_EQ(conversions, static_cast<int>(c.received.size()));
        // The next round reuses the session name and the log path, so this one must end first, and
        // waiting for level 0 shows that the provider knows of it.
        Platform::Trace::StopSession(L"TraceLogTest");
        ASSERT_TRUE(TestSupport::AwaitServiceTraceLevel(0));
    }
}

TEST_F(TraceLogTest, LineIsPrefixedWithSourceLineAndComponent) {
    StartSession(6);
    // The call must start on the very next line, or the expected number is wrong; put nothing
    // between the two.
    const int line = __LINE__ + 1;
    TRACE_LINE(Utils::kTraceLevelVerbose, "activitylogdb", L"%d rows in %ls (%hs)", 5, L"Table",
               "x");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 6);
    EXPECT_EQ(lines[0].text, L"activitylogdb(" + std::to_wstring(line) +
                                 L") : Norvak Network Tracking Service - 5 rows in Table (x)");
}

TEST_F(TraceLogTest, LongLinesAreCutAt2047Characters) {
    StartSession(0);
    // The limit covers the prefix too. It has 69 characters, so 1978 are left: of the 3000 m's
    // 1022 are cut, while the second line fills the 2047 exactly and loses nothing.
    const std::wstring prefix =
        L"norvaknetworktrackingservice(12) : Norvak Network Tracking Service - ";
    Utils::WriteTraceLine(2, "norvaknetworktrackingservice", 12, L"%ls", std::wstring(3000, L'm'));
    Utils::WriteTraceLine(2, "norvaknetworktrackingservice", 12, L"%ls",
                          std::wstring(2047 - prefix.size(), L'e'));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, prefix + std::wstring(2047 - prefix.size(), L'm'));
    EXPECT_EQ(lines[1].text, prefix + std::wstring(2047 - prefix.size(), L'e'));
}

TEST_F(TraceLogTest, MalformedFormatWritesTheFormatAsItStands) {
    StartSession(0);
    // The second %d has no argument. The whole message then falls back to the raw format, without
    // the 1 filled in, but the prefix stays.
    Utils::WriteTraceLine(1, "activitylogdb", 3, L"%d and %d", 1);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, L"activitylogdb(3) : Norvak Network Tracking Service - %d and %d");
}

TEST_F(TraceLogTest, UnregisteredProviderWritesNothing) {
    StartSession(0);
    CaptureStdout();
    EXPECT_TRUE(helper_.UnRegister());
    EXPECT_EQ(GetCapturedStdout(), "ETWProviderHelper::UnRegister\n");
    EXPECT_EQ(Utils::traceProvider.enabledLevel.load(), 0);
    Utils::WriteTraceLine(1, "activitylogdb", 3, L"gone");
    EXPECT_TRUE(Lines().empty());

    // Registering again picks up the session that already enables the provider.
    ASSERT_TRUE(helper_.Register());
    // No wait is needed here: Register has set the level by the time it returns.
    EXPECT_EQ(Utils::traceProvider.enabledLevel.load(), 255);
    Utils::WriteTraceLine(1, "activitylogdb", 3, L"back");
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(TraceLogTest, LinesFromManyThreadsAllArrive) {
    StartSession(0);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                Utils::WriteTraceLine(6, "activitylogdbuploader", t, L"line %d", i);
        });
    }
    for (auto& writer : writers)
        writer.join();
    // Four threads send 50 lines each; they are joined first, so none is still writing when the
    // log is read.
    EXPECT_EQ(Lines().size(), 200u);
}

}  // namespace
