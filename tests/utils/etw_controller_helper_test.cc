/*
 * Checks how a controller helper describes, starts, restarts and stops a named trace session, and
 * what it prints meanwhile. The first tests fix the layout and the values of the properties block;
 * the fixture tests run a controller and read the resulting session back by name. A session that
 * the test starts directly under the same name stands for one begun elsewhere. It lets the tests
 * separate a session the controller started, which its destructor stops, from one it merely found,
 * which must keep running unless a restart is asked for.
 */
#include "utils/etw_controller_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/trace/session.h"
#include "platform/types/text.h"
#include "tests/support/temp_root.h"
#include "utils/guid_text.h"

namespace {

using Platform::Guid;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr Guid kSessionGuid{0x1C2D3E4F, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// Two clearly different providers, so that the printed lines and the enabled lists show which one
// was meant and in what order.
constexpr Guid kProviderA{0xA0000001, 0xAAAA, 0xAAAA, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr Guid kProviderB{0xB0000002, 0xBBBB, 0xBBBB, {2, 2, 2, 2, 2, 2, 2, 2}};

// The output is compared as a whole, so the \r\n is part of what is expected.
constexpr char kStartLine[] = "ETWControllerHelper::StartTracing\r\n";
constexpr char kStopLine[] = "ETWControllerHelper::StopTracing\r\n";

// Builds the text expected for one failed provider. The line break comes before " for provider"
// and none follows the GUID, so the text for a second provider continues directly on the same
// line.
std::string FailureLine(long status, const Guid& provider) {
    return "ETWControllerHelper::StartTracing - StartTrace/EnableTraceEx failed with status " +
           std::to_string(status) + "\r\n for provider " +
           Platform::WideToUtf8Lossy(Utils::GuidToString(provider));
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A session that does not exist gives an empty list, just like one without providers. Comparing
// with a non-empty list therefore also proves that the session is running.
std::vector<Guid> EnabledProviders(const std::wstring& sessionName) {
    std::vector<Guid> ids;
    const auto session = Platform::Trace::FindSession(sessionName);
    if (session) {
        for (const auto& provider : session->providers)
            ids.push_back(provider.providerId);
    }
    return ids;
}

// The block is 120 fixed bytes, then the name and the path, each with two bytes per character and
// a terminator. For lengths 27 and 60 the path starts at 120 + 2 * 28 = 176 and the block ends at
// 176 + 2 * 61 = 298. An empty path has offset 0 but still takes its two bytes: 120 + 2 + 2 = 124.
TEST(TracePropertiesTest, BlockSizeAndOffsetsFollowTheTextLengths) {
    struct Case {
        std::size_t nameLength;
        std::size_t pathLength;
        std::uint32_t size;
        std::uint32_t pathOffset;
    };
    for (const Case& c : {Case{27, 60, 298, 176}, Case{0, 0, 124, 0}, Case{5, 0, 134, 0},
                          Case{1, 1, 128, 124}, Case{40, 200, 604, 202}}) {
        const Utils::TraceProperties properties(kSessionGuid, std::wstring(c.nameLength, L'n'),
                                                std::wstring(c.pathLength, L'p'), false, 10);
        EXPECT_EQ(properties.wnodeBufferSize, c.size) << c.nameLength << "/" << c.pathLength;
        EXPECT_EQ(properties.logFileNameOffset, c.pathOffset)
            << c.nameLength << "/" << c.pathLength;
        // The name directly follows the fixed part, so its offset does not depend on either
        // length.
        EXPECT_EQ(properties.loggerNameOffset, 120u);
    }
}

TEST(TracePropertiesTest, FieldsDescribeTheSession) {
    const Utils::TraceProperties file(kSessionGuid, L"Name", L"/var/x.etl", false, 10);
    EXPECT_EQ(file.wnodeFlags, 0x20000u);
    EXPECT_EQ(file.wnodeGuid, kSessionGuid);
    EXPECT_EQ(file.wnodeClientContext, 0u);
    EXPECT_EQ(file.bufferSizeKb, 1000u);
    EXPECT_EQ(file.minimumBuffers, 1u);
    EXPECT_EQ(file.maximumBuffers, 0u);
    EXPECT_EQ(file.maximumFileSizeMb, 10u);
    // Both modes share 0x11000000. The file session adds 0x2 and its settings come out circular;
    // the real-time session below adds 0x100 and they do not.
    EXPECT_EQ(file.logFileMode, 0x11000002u);
    EXPECT_EQ(file.flushTimerSeconds, 1u);
    EXPECT_EQ(file.enableFlags, 0u);
    EXPECT_EQ(file.ageLimit, 0u);

    const auto settings = file.ToSessionSettings();
    EXPECT_EQ(settings.sessionGuid, kSessionGuid);
    EXPECT_EQ(settings.logFilePath, L"/var/x.etl");
    EXPECT_EQ(settings.bufferSizeKb, 1000u);
    EXPECT_EQ(settings.maximumFileSizeMb, 10u);
    EXPECT_TRUE(settings.circular);

    // A limit of 7 instead of 10 shows that the size comes from the argument and is kept in
    // real-time mode as well.
    const Utils::TraceProperties realTime(kSessionGuid, L"Name", L"", true, 7);
    EXPECT_EQ(realTime.logFileMode, 0x11000100u);
    EXPECT_FALSE(realTime.ToSessionSettings().circular);
    EXPECT_EQ(realTime.ToSessionSettings().maximumFileSizeMb, 7u);
}

class ETWControllerHelperTest : public ::testing::Test {
  protected:
    // Two directory levels that do not exist yet, so creating only the last one would not be
    // enough.
    std::wstring LogPath() const {
        return (root_.Path() / "logs" / "deep" / "Session_ActivityLog.etl").wstring();
    }

    // A running session of the name with provider B only, as an earlier run would leave it.
    void StartForeignSession() {
        Platform::Trace::SessionSettings settings;
        // This session's GUID, log path and provider differ from what the tests give the
        // controller, so each of them shows whose session is running.
        settings.sessionGuid = Guid::NewRandom();
        settings.logFilePath = (root_.Path() / "foreign.etl").wstring();
        Platform::Trace::SessionHandle handle = 0;
        ASSERT_EQ(Platform::Trace::StartSession(kName, settings, handle), Platform::Error::Success);
        ASSERT_EQ(Platform::Trace::EnableProvider(handle, {.providerId = kProviderB}),
                  Platform::Error::Success);
    }

    // Used by the controller and the foreign session alike; sharing the name is what makes them
    // collide.
    static constexpr wchar_t kName[] = L"Session_Activity";
    TestSupport::TempMachineRoot root_;
};

TEST_F(ETWControllerHelperTest, ConstructorCreatesTheLogDirectoryWithItsParents) {
    // Makes sure that the directory found afterwards was made by the constructor, as no tracing is
    // started here.
    ASSERT_FALSE(std::filesystem::exists(root_.Path() / "logs"));
    Utils::ETWControllerHelper controller(kName, LogPath(), false, kSessionGuid, 10);
    EXPECT_TRUE(std::filesystem::is_directory(root_.Path() / "logs" / "deep"));
}

TEST_F(ETWControllerHelperTest, StartsTheSessionWithEveryProviderAtTheLevel) {
    Utils::ETWControllerHelper controller(kName, LogPath(), false, kSessionGuid, 10);
    std::vector<Guid> providers{kProviderA, kProviderB};
    CaptureStdout();
    EXPECT_EQ(controller.StartTracing(4, providers, false), 0u);
    EXPECT_EQ(GetCapturedStdout(), kStartLine);
    // StartTracing empties the caller's list, so a caller that needs the providers again has to
    // keep a copy.
    EXPECT_TRUE(providers.empty());

    const auto session = Platform::Trace::FindSession(kName);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->settings.logFilePath, LogPath());
    EXPECT_EQ(session->settings.sessionGuid, kSessionGuid);
    EXPECT_EQ(session->settings.maximumFileSizeMb, 10u);
    EXPECT_TRUE(session->settings.circular);
    ASSERT_EQ(session->providers.size(), 2u);
    for (const auto& provider : session->providers)
        EXPECT_EQ(provider.level, 4);
    EXPECT_TRUE(std::filesystem::exists(LogPath()));
}

// When the session cannot be started, each provider is reported with the status of the failed
// start, in list order, and the list is emptied just as on success.
TEST_F(ETWControllerHelperTest, RunningSessionWithoutRestartReportsEveryProviderFailed) {
    StartForeignSession();
    Utils::ETWControllerHelper controller(kName, LogPath(), false, kSessionGuid, 10);
    std::vector<Guid> providers{kProviderA, kProviderB};
    CaptureStdout();
    const auto status = controller.StartTracing(4, providers, false);
    const auto out = GetCapturedStdout();

    EXPECT_NE(status, 0u);
    EXPECT_EQ(out, kStartLine + FailureLine(static_cast<long>(status), kProviderA) +
                       FailureLine(static_cast<long>(status), kProviderB));
    EXPECT_TRUE(providers.empty());
    // The session that ran keeps running as it was.
    EXPECT_EQ(EnabledProviders(kName), std::vector<Guid>{kProviderB});
}

// With no provider to enable, the result is the status of the start alone. The second controller
// finds the name in use by the first and gets 183, the Windows code ERROR_ALREADY_EXISTS.
TEST_F(ETWControllerHelperTest, EmptyProviderListReturnsTheStartStatus) {
    Utils::ETWControllerHelper controller(kName, LogPath(), false, kSessionGuid, 10);
    std::vector<Guid> none;
    EXPECT_EQ(controller.StartTracing(4, none, false), 0u);

    Utils::ETWControllerHelper second(kName, LogPath(), false, kSessionGuid, 10);
    EXPECT_EQ(second.StartTracing(4, none, false), 183u);
}

TEST_F(ETWControllerHelperTest, RestartReplacesTheRunningSession) {
    StartForeignSession();
    Utils::ETWControllerHelper controller(kName, LogPath(), false, kSessionGuid, 10);
    std::vector<Guid> providers{kProviderA};
    CaptureStdout();
    EXPECT_EQ(controller.StartTracing(4, providers, true), 0u);
    const auto out = GetCapturedStdout();

    // Replacing the session prints neither a stop line nor a second start line.
    EXPECT_EQ(out, kStartLine);
    EXPECT_EQ(Occurrences(out, "StartTracing"), 1u);
    EXPECT_TRUE(providers.empty());
    // Provider B is gone, so the old session was really replaced and not just given one more
    // provider.
    EXPECT_EQ(EnabledProviders(kName), std::vector<Guid>{kProviderA});
    const auto session = Platform::Trace::FindSession(kName);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->settings.logFilePath, LogPath());
}

TEST_F(ETWControllerHelperTest, StopFlushesAndStopsOnceThenFails) {
    Utils::ETWControllerHelper controller(kName, LogPath(), false, kSessionGuid, 10);
    std::vector<Guid> providers{kProviderA};
    ASSERT_EQ(controller.StartTracing(4, providers, false), 0u);

    CaptureStdout();
    EXPECT_EQ(controller.StopTracing(), 0u);
    EXPECT_EQ(GetCapturedStdout(), kStopLine);
    EXPECT_FALSE(Platform::Trace::FindSession(kName));

    // The first call ended the session, so a second one finds nothing to stop and reports an
    // error.
    EXPECT_NE(controller.StopTracing(), 0u);
    EXPECT_TRUE(Platform::Trace::ListSessions().empty());
}

TEST_F(ETWControllerHelperTest, DestructionStopsTheSession) {
    {
        Utils::ETWControllerHelper controller(kName, LogPath(), false, kSessionGuid, 10);
        std::vector<Guid> providers{kProviderA};
        ASSERT_EQ(controller.StartTracing(4, providers, false), 0u);
        // Capturing begins as the last step of the block, so the text read after it comes from the
        // destructor alone.
        CaptureStdout();
    }
    EXPECT_EQ(GetCapturedStdout(), kStopLine);
    EXPECT_FALSE(Platform::Trace::FindSession(kName));
}

// Running the service's binary once more (to register it, say) builds the collections'
// controllers in a second process; destroying them must not end the sessions the service runs.
TEST_F(ETWControllerHelperTest, DestructionLeavesASessionStartedElsewhereRunning) {
    StartForeignSession();
    {
        Utils::ETWControllerHelper controller(kName, LogPath(), false, kSessionGuid, 10);
        std::vector<Guid> providers{kProviderA};
        // The start fails because the name is taken, so the controller never owns the session and
        // its destructor must leave it alone.
        EXPECT_NE(controller.StartTracing(4, providers, false), 0u);
        CaptureStdout();
    }
    // Empty output shows that the destructor did not even attempt a stop.
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(EnabledProviders(kName), std::vector<Guid>{kProviderB});
}

// A successful StopTracing ends the controller's hold on the name. Without that, the destructor
// would stop whatever session has taken the name since.
TEST_F(ETWControllerHelperTest, DestructionAfterAStopStopsNothingMore) {
    {
        Utils::ETWControllerHelper controller(kName, LogPath(), false, kSessionGuid, 10);
        std::vector<Guid> providers{kProviderA};
        ASSERT_EQ(controller.StartTracing(4, providers, false), 0u);
        ASSERT_EQ(controller.StopTracing(), 0u);
        StartForeignSession();  // another run takes the name over
        CaptureStdout();
    }
    EXPECT_EQ(GetCapturedStdout(), "");
    // Provider B belongs to the session started after the stop, so it is that one which survived
    // the controller.
    EXPECT_EQ(EnabledProviders(kName), std::vector<Guid>{kProviderB});
}

}  // namespace
