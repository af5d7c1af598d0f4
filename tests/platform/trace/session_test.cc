/*
 * Runs trace sessions through their whole life on real files under a temporary root: start,
 * enable, write, list, flush and stop. Session state lives in descriptor files, not in the
 * process, so a session started by one process can be found and written to by another. Starting,
 * finding, flushing and stopping go by name, while enabling and disabling providers go by the
 * handle that the start returned. An event reaches the log only after its provider was enabled, so
 * tests enable first, write with `WriteOne` and then read the log back to see what arrived.
 */
#include "platform/trace/session.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/trace/log_file.h"
#include "platform/trace/provider.h"
#include "platform/types/error.h"
#include "tests/platform/trace/session_fixture.h"
#include "tests/support/temp_root.h"

namespace Platform::Trace {
namespace {

namespace fs = std::filesystem;
using TraceTest::ReadEvents;

const Guid kProvider{0x1c0ffee1, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
const Guid kOtherProvider{
    0x2c0ffee2, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x67}};

// Spells the location out instead of asking the library, so a change of the on-disk path makes
// these tests fail.
fs::path SessionsDirectory(const fs::path& root) {
    return root / "run/norvak/trace";
}

// Every regular file under the root, relative to it.
std::vector<fs::path> FilesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), root));
    }
    return files;
}

// Success does not mean that anything was recorded: a write with no session listening succeeds
// too. Tests that care about delivery have to read the log file.
Error WriteOne(const Guid& provider, std::uint8_t level = kLevelInformation) {
    EventDescriptor descriptor;
    descriptor.name = "Probe";
    descriptor.level = level;
    return WriteEvent(provider, "ProbeProvider", descriptor, EventFields().Int32("EventType", 1));
}

class SessionsTest : public TraceTest::SessionTest {};

TEST_F(SessionsTest, SecondStartOfARunningNameAnswersAlreadyExistsAndKeepsTheSession) {
    const SessionHandle first = Start(L"Collector", "collector");
    ASSERT_NE(first, 0u);
    ASSERT_EQ(WriteOne(kProvider), Error::Success);  // not enabled yet: nothing written
    // Level 0 does not filter by level here: the information-level event written next is recorded.
    Enable(first, kProvider, 0);
    ASSERT_EQ(WriteOne(kProvider), Error::Success);

    // Names match without regard to case; the running session keeps its file and its events.
    for (const wchar_t* name : {L"Collector", L"COLLECTOR"}) {
        SessionSettings settings;
        settings.logFilePath = LogPath("collector").wstring();
        // A recognizable value rather than 0, so the check below can tell that a refused start
        // leaves the caller's handle untouched.
        SessionHandle second = 12345;
        EXPECT_EQ(StartSession(name, settings, second), Error::AlreadyExists);
        EXPECT_EQ(second, 12345u);
    }
    const std::optional<SessionInfo> running = FindSession(L"collector");
    ASSERT_TRUE(running);
    EXPECT_EQ(running->handle, first);
    EXPECT_EQ(running->name, L"Collector");
    // One event, not two and not none: the write before the enable was dropped, the one after it
    // was kept, and the refused starts on the same path did not truncate the file.
    EXPECT_EQ(ReadEvents(LogPath("collector")).size(), 1u);
}

TEST_F(SessionsTest, ConcurrentStartsOfOneNameLetExactlyOneSucceed) {
    // The threads call `StartSession` directly, without the fixture helper that would create the
    // log directory.
    fs::create_directories(root_.Path() / "logs");
    constexpr int kThreads = 8;
    std::atomic<int> succeeded = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run. The
        // rest may be captured by reference since the threads are joined before those variables go
        // away. Each thread has its own log file, so the session name is the one thing they
        // compete for.
        threads.emplace_back([&, i] {
            SessionSettings settings;
            settings.logFilePath = LogPath("race" + std::to_string(i)).wstring();
            SessionHandle handle = 0;
            const Error status = StartSession(L"Race", settings, handle);
            if (status == Error::Success)
                ++succeeded;
            else if (status == Error::AlreadyExists)
                ++refused;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded, 1);
    // Checking both counters matters: a start that failed with some other error would raise
    // neither, and 1 + 7 would no longer add up to the 8 threads.
    EXPECT_EQ(refused, kThreads - 1);
    EXPECT_EQ(ListSessions().size(), 1u);
}

TEST_F(SessionsTest, StopAndFlushOfASessionThatDoesNotRunFail) {
    EXPECT_EQ(StopSession(L"Missing"), Error::WmiInstanceNotFound);
    EXPECT_EQ(FlushSession(L"Missing"), Error::WmiInstanceNotFound);

    const SessionHandle handle = Start(L"Once", "once");
    EXPECT_EQ(FlushSession(L"Once"), Error::Success);
    SessionInfo info;
    // Stop hands back the description of the session it ended, so a caller can still learn the log
    // file's path once the session can no longer be found.
    ASSERT_EQ(StopSession(L"Once", &info), Error::Success);
    EXPECT_EQ(info.handle, handle);
    EXPECT_EQ(info.settings.logFilePath, LogPath("once").wstring());
    EXPECT_EQ(StopSession(L"Once"), Error::WmiInstanceNotFound);
    EXPECT_EQ(FlushSession(L"Once"), Error::WmiInstanceNotFound);
    EXPECT_TRUE(ListSessions().empty());
    EXPECT_TRUE(fs::exists(LogPath("once")));  // the log file stays for its reader
}

TEST_F(SessionsTest, EnableAndDisableFailWithoutARunningSession) {
    // Yields a handle that was once valid, which must be refused just like one that was never
    // given out.
    const SessionHandle stopped = Start(L"Stopped", "stopped");
    ASSERT_EQ(StopSession(L"Stopped"), Error::Success);
    const SessionHandle running = Start(L"Running", "running");

    struct Case {
        const char* what;
        SessionHandle handle;
    };
    // XOR with a nonzero constant always changes the value, so the last handle cannot equal the
    // running one.
    for (const Case& c : {Case{"handle 0", 0}, Case{"stopped session", stopped},
                          Case{"never started", running ^ 0x5a5a5a5aull}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EnableProvider(c.handle, {kProvider, 4, 0, 0}), Error::InvalidHandle);
        EXPECT_EQ(DisableProvider(c.handle, kProvider), Error::InvalidHandle);
    }
    // Here the handle is good and the empty provider GUID is the reason for refusal, hence a
    // different error. The check after it shows that none of the refused calls added a provider to
    // the running session.
    EXPECT_EQ(EnableProvider(running, {Guid{}, 4, 0, 0}), Error::InvalidParameter);
    EXPECT_TRUE(FindSession(L"Running")->providers.empty());
}

TEST_F(SessionsTest, EnableAddsOrUpdatesAndDisableRemovesProviders) {
    const SessionHandle handle = Start(L"Mixed", "mixed");
    ASSERT_EQ(EnableProvider(handle, {kProvider, 4, 0x10, 0x1}), Error::Success);
    ASSERT_EQ(EnableProvider(handle, {kOtherProvider, 0, 0, 0}), Error::Success);
    // Enabling a provider again replaces its settings rather than merging them. The all-keywords
    // mask goes from 0x1 to 0x2; a merge would have given 0x3. The entry also keeps its place, so
    // it is still at index 0 below.
    ASSERT_EQ(EnableProvider(handle, {kProvider, 2, 0x30, 0x2}), Error::Success);

    std::vector<EnabledProvider> providers = FindSession(L"Mixed")->providers;
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0].providerId, kProvider);
    EXPECT_EQ(providers[0].level, 2);
    EXPECT_EQ(providers[0].matchAnyKeyword, 0x30u);
    EXPECT_EQ(providers[0].matchAllKeyword, 0x2u);
    EXPECT_EQ(providers[1].providerId, kOtherProvider);

    ASSERT_EQ(DisableProvider(handle, kProvider), Error::Success);
    ASSERT_EQ(DisableProvider(handle, kProvider), Error::Success);  // already gone: harmless
    providers = FindSession(L"Mixed")->providers;
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0].providerId, kOtherProvider);
}

TEST_F(SessionsTest, ListShowsEverySessionWithItsSettingsInNameOrder) {
    fs::create_directories(root_.Path() / "logs");
    SessionSettings settings;
    settings.sessionGuid = Guid::NewRandom();
    settings.logFilePath = LogPath("beta").wstring();
    settings.bufferSizeKb = 4;
    settings.maximumFileSizeMb = 3;
    settings.circular = false;
    SessionHandle beta = 0;
    // Beta is started before Alpha on purpose: a list in start order would then fail the
    // name-order checks.
    ASSERT_EQ(StartSession(L"Beta", settings, beta), Error::Success);
    const SessionHandle alpha = Start(L"Alpha", "alpha");

    const std::vector<SessionInfo> sessions = ListSessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].name, L"Alpha");
    EXPECT_EQ(sessions[0].handle, alpha);
    EXPECT_EQ(sessions[1].name, L"Beta");
    EXPECT_EQ(sessions[1].handle, beta);
    EXPECT_EQ(sessions[1].settings.sessionGuid, settings.sessionGuid);
    EXPECT_EQ(sessions[1].settings.logFilePath, settings.logFilePath);
    EXPECT_EQ(sessions[1].settings.bufferSizeKb, 4u);
    EXPECT_EQ(sessions[1].settings.maximumFileSizeMb, 3u);
    EXPECT_FALSE(sessions[1].settings.circular);
}

TEST_F(SessionsTest, StartRejectsWhatCannotBeASession) {
    fs::create_directories(root_.Path() / "logs");
    SessionSettings good;
    good.logFilePath = LogPath("x").wstring();
    // Each bad variant is a copy of the good settings with one field spoiled, so the expected
    // error can come from that field alone.
    SessionSettings noFile = good;
    noFile.logFilePath.clear();
    SessionSettings noBlocks = good;
    noBlocks.bufferSizeKb = 0;
    struct Case {
        const char* what;
        std::wstring name;
        SessionSettings settings;
        Error expected;
    };
    // 300 characters exceed the usual 255-byte limit for a file name on Linux, and a lone
    // surrogate has no valid UTF-8 form, so neither name can be turned into a descriptor's file
    // name.
    const std::vector<Case> cases = {
        {"empty name", L"", good, Error::InvalidName},
        {"name too long for a file name", std::wstring(300, L'n'), good, Error::InvalidName},
        {"lone surrogate", std::wstring(1, wchar_t(0xD800)), good, Error::InvalidName},
        {"no log file", L"NoFile", noFile, Error::InvalidParameter},
        {"no block size", L"NoBlocks", noBlocks, Error::InvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionHandle handle = 0;
        EXPECT_EQ(StartSession(c.name, c.settings, handle), c.expected);
        // A rejected start must leave the handle at 0, and the empty list afterwards shows that no
        // descriptor was left behind either.
        EXPECT_EQ(handle, 0u);
    }
    EXPECT_TRUE(ListSessions().empty());
}

TEST_F(SessionsTest, HostileNamesStayInsideTheSessionsDirectory) {
    const std::vector<std::wstring> names = {
        L"../escape",   L"..",        L".",       L"a/b/c",  L"/etc/passwd",
        L"back\\slash", L"new\nline", L".hidden", L"%2E%2E", L"Ünïcödé セッション",
        L"x.session"};
    // The log files get harmless numbered names, so any odd path found below must stem from the
    // session name.
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(names[i]));
        ASSERT_NE(Start(names[i], "hostile" + std::to_string(i)), 0u);
    }
    for (const fs::path& file : FilesUnder(root_.Path())) {
        const std::string text = file.string();
        EXPECT_TRUE(text.starts_with("logs/") || text.starts_with("run/norvak/trace/")) << text;
        // The prefix alone would also accept a subdirectory, such as one made from "a/b/c".
        // Comparing the parent requires descriptors to sit directly in the sessions directory.
        if (text.starts_with("run/")) {
            EXPECT_EQ(file.parent_path(), "run/norvak/trace") << text;
        }
    }
    const std::vector<SessionInfo> sessions = ListSessions();
    EXPECT_EQ(sessions.size(), names.size());  // "%2E%2E" and ".." are different sessions
    for (const std::wstring& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        // The lookup has to return the name exactly as given, so whatever encoding the file name
        // uses must not lose or alter characters.
        ASSERT_TRUE(FindSession(name));
        EXPECT_EQ(FindSession(name)->name, name);
        EXPECT_EQ(StopSession(name), Error::Success);
    }
    EXPECT_TRUE(ListSessions().empty());
}

TEST_F(SessionsTest, DamagedDescriptorIsIgnoredUntilStopRemovesIt) {
    Start(L"Healthy", "healthy");
    // The file name is the upper-cased session name plus ".session", which is how "Broken" comes
    // to refer to this file in the calls below.
    const fs::path damaged = SessionsDirectory(root_.Path()) / "BROKEN.session";
    // The first text is not JSON at all; the second is well-formed but carries nothing beyond a
    // format and a name. The braces around the stream close it, so the text is in the file before
    // the session calls look at it.
    for (const char* text : {"{not json", "{\"format\":1,\"name\":\"Broken\"}"}) {
        SCOPED_TRACE(text);
        { std::ofstream(damaged) << text; }
        EXPECT_EQ(ListSessions().size(), 1u);
        EXPECT_FALSE(FindSession(L"Broken"));
        // A damaged neighbour must not make event writes fail for the program that is being
        // traced.
        ASSERT_EQ(WriteOne(kProvider), Error::Success);

        SessionSettings settings;
        settings.logFilePath = LogPath("broken").wstring();
        SessionHandle handle = 0;
        // The name counts as taken although no lookup finds the session, because the file already
        // occupies its place. Stop works on such a file as well, and that is the way to free the
        // name.
        EXPECT_EQ(StartSession(L"Broken", settings, handle), Error::AlreadyExists);
        EXPECT_EQ(StopSession(L"Broken"), Error::Success);
        EXPECT_EQ(StartSession(L"Broken", settings, handle), Error::Success);
        // Removes the valid descriptor again, so the next round starts from the same state with
        // its own damaged text.
        EXPECT_EQ(StopSession(L"Broken"), Error::Success);
    }
}

TEST_F(SessionsTest, DescriptorRenamedToAnotherNameIsNotThatSession) {
    Start(L"Original", "original");
    const fs::path directory = SessionsDirectory(root_.Path());
    // The copy is intact but still says "Original" inside. A descriptor counts only when its file
    // name matches the name it contains; otherwise one session would be listed twice.
    fs::copy_file(directory / "ORIGINAL.session", directory / "IMPOSTOR.session");
    EXPECT_FALSE(FindSession(L"Impostor"));
    EXPECT_EQ(ListSessions().size(), 1u);
}

TEST_F(SessionsTest, RestartCreatesAFreshLogFile) {
    const SessionHandle first = Start(L"Restarted", "restarted");
    Enable(first, kProvider, 0);
    ASSERT_EQ(WriteOne(kProvider), Error::Success);
    ASSERT_EQ(ReadEvents(LogPath("restarted")).size(), 1u);

    ASSERT_EQ(StopSession(L"Restarted"), Error::Success);
    const SessionHandle second = Start(L"Restarted", "restarted");
    EXPECT_NE(second, first);
    EXPECT_TRUE(ReadEvents(LogPath("restarted")).empty());
    // The log file is tied to the handle of the session that created it. A writer still holding
    // the first handle cannot open the new file, even though the path is the same, so old and new
    // events do not mix.
    EXPECT_FALSE(LogFileWriter::Open(LogPath("restarted").wstring(), first));
    EXPECT_TRUE(LogFileWriter::Open(LogPath("restarted").wstring(), second));
    EXPECT_EQ(EnableProvider(first, {kProvider, 0, 0, 0}), Error::InvalidHandle);
}

TEST_F(SessionsTest, SessionOutlivesTheProcessThatStartedIt) {
    fs::create_directories(root_.Path() / "logs");
    // The child reports through its exit code, since a test failure recorded in its copy of memory
    // would never reach the parent. It leaves with `_exit`, so it neither returns into the test
    // framework nor runs the fixture's destructors a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SessionSettings settings;
        settings.logFilePath = LogPath("survivor").wstring();
        SessionHandle handle = 0;
        const bool started = StartSession(L"Survivor", settings, handle) == Error::Success &&
                             EnableProvider(handle, {kProvider, 0, 0, 0}) == Error::Success;
        ::_exit(started ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status is meaningful only after a normal exit, so `WIFEXITED` has to be tested
    // first; a child killed by a signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::vector<SessionInfo> sessions = ListSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].name, L"Survivor");
    // The parent neither started the session nor enabled the provider, so this event can reach the
    // log only by way of what the child left on disk.
    ASSERT_EQ(WriteOne(kProvider), Error::Success);
    const std::vector<TraceTest::ReadEvent> events = ReadEvents(LogPath("survivor"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].providerId, kProvider);
    EXPECT_EQ(StopSession(L"Survivor"), Error::Success);
}

// The mask keeps the set-user, set-group and sticky bits along with the permissions, so an
// unexpected special bit also breaks an exact comparison. If `stat` fails, the test is marked as
// failed and the zeroed structure yields mode 0.
mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

gid_t GroupOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_gid;
}

TEST_F(SessionsTest, FilesAreOwnerOnlyByDefault) {
    const SessionHandle handle = Start(L"Private", "private");
    // Enabling changes the stored session, so the modes checked below are those after an update
    // and not just those from the first creation.
    Enable(handle, kProvider, 4);
    const fs::path directory = SessionsDirectory(root_.Path());
    EXPECT_EQ(ModeOf(directory), 0700u);
    EXPECT_EQ(ModeOf(directory / "PRIVATE.session"), 0600u);
    EXPECT_EQ(ModeOf(LogPath("private")), 0600u);
}

TEST_F(SessionsTest, ConfiguredGroupMayReadDescriptorsAndWriteLogFiles) {
    // The process's own effective group is used because a file's owner may assign that group
    // without extra privileges. Name and id are copied at once, since `getgrgid` returns a pointer
    // to storage that later calls may overwrite.
    const group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    const std::string groupName = own->gr_name;
    const gid_t groupId = own->gr_gid;
    {
        TestSupport::ScopedEnvironment shared("NORVAK_TRACE_GROUP", groupName);
        Start(L"Shared", "shared");
    }
    // A controller without the setting keeps what the session was given.
    Enable(FindSession(L"Shared")->handle, kProvider, 4);
    const fs::path directory = SessionsDirectory(root_.Path());
    const fs::path descriptor = directory / "SHARED.session";
    // The group may enter and list the directory (0750) and read descriptors (0640), but it cannot
    // change them. Log files are 0660 because processes of the group write their events there.
    EXPECT_EQ(ModeOf(directory), 0750u);
    EXPECT_EQ(GroupOf(directory), groupId);
    EXPECT_EQ(ModeOf(descriptor), 0640u);
    EXPECT_EQ(GroupOf(descriptor), groupId);
    EXPECT_EQ(ModeOf(LogPath("shared")), 0660u);
    EXPECT_EQ(GroupOf(LogPath("shared")), groupId);

    // An unknown group makes the start fail instead of silently falling back to owner-only files,
    // so a misspelt setting is noticed.
    TestSupport::ScopedEnvironment unknown("NORVAK_TRACE_GROUP", "no-such-group-norvak");
    SessionSettings settings;
    settings.logFilePath = LogPath("unknown").wstring();
    SessionHandle handle = 0;
    EXPECT_EQ(StartSession(L"Unknown", settings, handle), Error::InvalidParameter);
}

}  // namespace
}  // namespace Platform::Trace
