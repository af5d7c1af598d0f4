// norvakctl trace, run as operators and the tests of the service run it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::ProcessResult;
using TestSupport::RunProcess;

// An upper limit for each wait on the follower's output, not a delay: a wait ends as soon as the
// text appears.
constexpr auto kGenerous = std::chrono::seconds(60);
// Written in the form the output uses, upper case with braces, because the tests search the output
// for this exact text.
constexpr char kProvider[] = "{6A1B2C3D-1111-2222-3333-444455556666}";
constexpr char kOtherProvider[] = "{7B2C3D4E-AAAA-BBBB-CCCC-DDDDEEEEFFFF}";

// Returns only lines ended by a newline: "a\nb" gives just "a", and empty text gives no lines. An
// unfinished last line is therefore not counted.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Takes the arguments by value so that it can put the subcommand in front. An empty list runs
// "norvakctl trace" alone, which BadUsageExitsWith2 uses.
ProcessResult Trace(std::vector<std::string> args) {
    args.insert(args.begin(), "trace");
    return RunProcess(BinaryPath("norvakctl"), args);
}

// Each test gets its own machine root, so session names such as "S" and the log files do not meet
// those of another test.
class TraceCommandTest : public ::testing::Test {
  protected:
    // A log file's directory must exist: start makes none.
    TraceCommandTest() { std::filesystem::create_directories(root_.Path() / "logs"); }

    std::string LogPath() const { return (root_.Path() / "logs" / "s.etl").string(); }

    // The argument may carry a level after the GUID, as in kProvider + ":4". The ASSERT inside
    // leaves only this helper, so the test body goes on after a failed start, with the failure
    // recorded.
    void StartSession(const std::string& providerArg = kProvider) {
        const auto result = Trace({"start", "S", "--file", LogPath(), "--provider", providerArg});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // Puts the subcommand and provider first, so callers pass only options and fields. Exit code 0
    // is required here; tests that expect a failing emit call Trace or AsNobody instead.
    void Emit(std::vector<std::string> args) {
        args.insert(args.begin(), {"emit", "--provider", kProvider});
        const auto result = Trace(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // The dump's lines after the header event.
    std::vector<std::string> DumpedEvents(const std::vector<std::string>& options = {}) {
        // The options follow the path, as in "dump <path> --json". The session need not be stopped
        // first: most tests dump while it still runs.
        std::vector<std::string> args{"dump", LogPath()};
        args.insert(args.end(), options.begin(), options.end());
        const auto result = Trace(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        auto lines = Lines(result.out);
        EXPECT_FALSE(lines.empty());
        // The function returns a value, so it can't use ASSERT; this check keeps lines[0] from
        // being read when the dump printed nothing.
        if (!lines.empty()) {
            // Makes sure that the line about to be dropped is the header event, so a dump without
            // one can't silently lose a real event.
            EXPECT_NE(lines[0].find("{68FDD900-4A3E-11D1-84F4-0000F80464E3}"), std::string::npos);
            lines.erase(lines.begin());
        }
        return lines;
    }

    TestSupport::TempMachineRoot root_;  // inherited by norvakctl through NORVAK_ROOT
};

TEST_F(TraceCommandTest, StartListAndStopASession) {
    // One provider has a level and the other has none, which the listing shows as ":4" and ":0".
    auto result =
        Trace({"start", "S", "--file", LogPath(), "--provider", std::string(kProvider) + ":4",
               "--provider", kOtherProvider, "--max-size", "3", "--circular"});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    result = Trace({"list"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(Lines(result.out).size(), 1u) << result.out;
    for (const std::string& part :
         {std::string("S  file=") + LogPath(), std::string("max-size=3MB"), std::string("circular"),
          std::string("lost=0"), std::string(kProvider) + ":4",
          std::string(kOtherProvider) + ":0"}) {
        EXPECT_NE(result.out.find(part), std::string::npos) << part << "\n" << result.out;
    }

    // The same name is refused with 1, the code for a failed command, not the 2 of bad usage. The
    // arguments are well formed, since --provider may be left out.
    result = Trace({"start", "S", "--file", LogPath()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("already runs"), std::string::npos) << result.err;

    EXPECT_EQ(Trace({"stop", "S"}).exitCode, 0);
    EXPECT_EQ(Trace({"list"}).out, "");
    // After the first stop the session is unknown, so a second stop fails with a message instead
    // of quietly succeeding.
    result = Trace({"stop", "S"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.err.empty());
}

TEST_F(TraceCommandTest, EmitsEveryFieldTypeAndDumpShowsIt) {
    // The field is the command-line form name:type=value, and shown is the name=value text
    // expected in the dump.
    struct Case {
        std::string field;
        std::string shown;
    };
    // Several inputs differ from their output on purpose: 0xFFFF prints as 65535, bool 0 as false,
    // hexint32 1f as 0x1F, and a lower-case GUID without braces as kProvider. The system time's
    // .25 becomes .250 because it holds milliseconds, while the file time keeps all seven digits,
    // its unit being 100 ns. Numbers such as 4000000000 and -9000000000 would not survive a
    // narrower or wrongly signed type.
    const std::vector<Case> cases{
        {"u:unicode=h\xc3\xa9 \"q\"", "u=\"h\xc3\xa9 \\\"q\\\"\""},
        {"a:ansi=abc", "a=\"abc\""},
        {"i8:int8=-5", "i8=-5"},
        {"u8:uint8=200", "u8=200"},
        {"i16:int16=-300", "i16=-300"},
        {"u16:uint16=0xFFFF", "u16=65535"},
        {"i32:int32=58", "i32=58"},
        {"u32:uint32=4000000000", "u32=4000000000"},
        {"i64:int64=-9000000000", "i64=-9000000000"},
        {"u64:uint64=18446744073709551615", "u64=18446744073709551615"},
        {"f:float=1.5", "f=1.5"},
        {"d:double=-2.25", "d=-2.25"},
        {"b1:bool=true", "b1=true"},
        {"b0:bool=0", "b0=false"},
        {"bin:binary=00ff10", "bin=00ff10"},
        {"g:guid=6a1b2c3d-1111-2222-3333-444455556666", std::string("g=") + kProvider},
        {"ft:filetime=2024-03-05 12:00:00.1234567", "ft=2024-03-05 12:00:00.1234567"},
        {"st:systemtime=2024-03-05 12:00:00.25", "st=2024-03-05 12:00:00.250"},
        {"cs:countedstring=abc", "cs=\"abc\""},
        {"h32:hexint32=1f", "h32=0x1F"},
        {"h64:hexint64=0xABCDEF0123", "h64=0xABCDEF0123"},
    };
    StartSession();
    std::vector<std::string> args{"--name", "AllTypes", "--level", "3", "--opcode", "9"};
    for (const auto& c : cases)
        args.push_back(c.field);
    Emit(args);

    const auto events = DumpedEvents();
    ASSERT_EQ(events.size(), 1u);
    // The spaces at both ends are part of the check: "opcode=9 " can't match an opcode of 90.
    EXPECT_NE(events[0].find(std::string(" ") + kProvider + " AllTypes level=3 opcode=9 "),
              std::string::npos)
        << events[0];
    std::size_t previous = 0;
    for (const auto& c : cases) {
        // The leading space ties the match to the start of a property, so a short name is not
        // found at the end of a longer one.
        const auto at = events[0].find(" " + c.shown);
        EXPECT_NE(at, std::string::npos) << c.shown << "\n" << events[0];
        EXPECT_GT(at, previous) << "properties keep their order: " << c.shown;
        // Each match has to lie beyond the one before it. A property that is not found leaves npos
        // here, the largest position, so the following property is reported as well.
        previous = at;
    }
}

TEST_F(TraceCommandTest, JsonDumpKeepsTypesAndValues) {
    StartSession();
    Emit({"--name", "E", "n:int32=-7", "b:bool=1", "s:unicode=x y", "h:hexint32=ff"});
    // With --json each event is still one line, so the same helper drops the header and each
    // remaining line parses on its own.
    const auto events = DumpedEvents({"--json"});
    ASSERT_EQ(events.size(), 1u);
    const auto event = nlohmann::json::parse(events[0]);
    EXPECT_EQ(event["provider"], kProvider);
    EXPECT_EQ(event["event"], "E");
    EXPECT_EQ(event["decodingSource"], "tracelogging");
    const auto& properties = event["properties"];
    // Checked before indexing, because operator[] on a const JSON array does not check its bounds.
    ASSERT_EQ(properties.size(), 4u);
    // Compares the whole object, so an additional key would fail too. The integer must be a JSON
    // number, whereas the hexint32 below is expected as the text "0xFF".
    EXPECT_EQ(properties[0], (nlohmann::json{{"name", "n"}, {"type", "int32"}, {"value", -7}}));
    EXPECT_EQ(properties[1]["value"], true);
    EXPECT_EQ(properties[2]["value"], "x y");
    EXPECT_EQ(properties[3]["value"], "0xFF");
}

TEST_F(TraceCommandTest, TimeStampsTheEventAndManifestMarksIt) {
    StartSession();
    Emit({"--name", "Late", "x:int32=1"});
    // Emitted second but dated years before the others, which separates time order from the order
    // of writing. The half second .5 is expected as .5000000.
    Emit({"--name", "Stamped", "--time", "2020-01-02 03:04:05.5", "x:int32=2"});
    Emit({"--name", "Manifest", "--manifest", "x:int32=3"});
    const auto events = DumpedEvents();
    ASSERT_EQ(events.size(), 3u);
    // Events come in time order, so the stamped one is first.
    EXPECT_TRUE(events[0].starts_with("2020-01-02 03:04:05.5000000 ")) << events[0];
    EXPECT_NE(events[0].find(" Stamped "), std::string::npos);
    EXPECT_NE(events[1].find(" Late "), std::string::npos);
    // The source is printed only for the manifest event; an ordinary one has no such part. The
    // manifest line also shows the level and opcode used when none is given, 4 and 0.
    EXPECT_EQ(events[1].find("source="), std::string::npos);
    EXPECT_NE(events[2].find(" Manifest level=4 opcode=0 source=manifest x=3"), std::string::npos)
        << events[2];
}

// Covers both ways of having no listener: no session at all, then a session that enables only
// another provider. Emit itself checks that the exit code is 0, and the dump must hold nothing
// after the header.
TEST_F(TraceCommandTest, EmitWithoutAListeningSessionSucceeds) {
    Emit({"x:int32=1"});
    StartSession(kOtherProvider);
    Emit({"x:int32=1"});
    EXPECT_TRUE(DumpedEvents().empty());
}

TEST_F(TraceCommandTest, BadUsageExitsWith2) {
    // Many cases sit just past a limit: level 256 is one more than a byte holds, int8 128 one more
    // than 127, "abc" has an odd number of hex digits, and the date has month 13. Others leave out
    // a required part, such as the log file for start or the provider for emit.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"bogus"},
        {"start"},
        {"start", "S"},
        {"start", "S", "--file"},
        {"start", "S", "--file", "x.etl", "--provider", "not-a-guid"},
        {"start", "S", "--file", "x.etl", "--provider", std::string(kProvider) + ":256"},
        {"start", "S", "--file", "x.etl", "--max-size", "0"},
        {"stop"},
        {"list", "extra"},
        {"emit"},
        {"emit", "x:int32=1"},
        {"emit", "--provider", kProvider, "x:int33=1"},
        {"emit", "--provider", kProvider, "x:int8=128"},
        {"emit", "--provider", kProvider, "x:bool=yes"},
        {"emit", "--provider", kProvider, "x:binary=abc"},
        {"emit", "--provider", kProvider, "x:filetime=2024-13-01 00:00:00"},
        {"emit", "--provider", kProvider, "noType"},
        {"emit", "--provider", kProvider, "--level", "256"},
        {"emit", "--provider", kProvider, "--time", "yesterday"},
        {"emit", "--provider", kProvider, "--bogus"},
        {"dump"},
        {"dump", "--json"},
    };
    for (const auto& args : cases) {
        const auto result = Trace(args);
        std::string shown;
        for (const auto& arg : args)
            shown += arg + " ";
        EXPECT_EQ(result.exitCode, 2) << shown;
        EXPECT_NE(result.err.find("usage: norvakctl trace"), std::string::npos) << shown;
    }
    // None of the rejected start commands may have left a session behind.
    EXPECT_TRUE(Trace({"list"}).out.empty());
}

TEST_F(TraceCommandTest, DumpNamesWhyAFileIsNoLogFile) {
    StartSession();
    Emit({"x:int32=1"});
    // The session is stopped before its file is read, so the copied bytes are those of a finished
    // log.
    ASSERT_EQ(Trace({"stop", "S"}).exitCode, 0);
    std::ifstream in(LogPath(), std::ios::binary);
    const std::string logBytes{std::istreambuf_iterator<char>(in), {}};
    // The header takes 4096 bytes, so a larger file has event data behind it. It also guarantees
    // that the offsets used below lie inside the copy.
    ASSERT_GT(logBytes.size(), 4096u);

    struct Case {
        std::string name;
        std::string bytes;  // written to the file; the directory and missing cases write nothing
        std::string cause;
    };
    std::string damagedHeader = logBytes;
    damagedHeader[100] ^= 0x55;  // inside the session name, under the header's CRC
    // Each name is also the file's name under the root. The cut file keeps 100 bytes, the count
    // its message must repeat, and the link points to an intact log, so its refusal can only be
    // due to the link itself.
    const std::vector<Case> cases{
        {"missing", "", "it does not exist"},
        {"directory", "", "it is a directory"},
        {"empty", "", "it is empty"},
        {"text", "not a trace log\n", "it is not a trace log file"},
        {"cut", logBytes.substr(0, 100), "it is cut short inside its header (100 of 4096 bytes)"},
        {"damaged", damagedHeader, "its header is damaged"},
        {"link", "", "it is a symbolic link"},
    };
    for (const auto& c : cases) {
        const auto path = root_.Path() / c.name;
        if (c.name == "directory") {
            std::filesystem::create_directory(path);
        } else if (c.name == "link") {
            std::filesystem::create_symlink(LogPath(), path);
        } else if (c.name != "missing") {
            // The temporary stream is closed at the end of this statement, so the bytes are on
            // file before dump opens it. Empty bytes still create the file, which is what the
            // "empty" case needs.
            std::ofstream(path, std::ios::binary) << c.bytes;
        }
        const auto result = Trace({"dump", path.string()});
        EXPECT_EQ(result.exitCode, 1) << c.name;
        // The whole message is compared, so additional output on the error stream fails the test.
        // Only the link case adds advice after the cause.
        EXPECT_EQ(result.err, "norvakctl trace: cannot open log file '" + path.string() +
                                  "': " + c.cause +
                                  (c.name == "link" ? " (give the log file's own path)\n" : "\n"));
        EXPECT_EQ(result.out, "") << c.name;
    }
    EXPECT_EQ(Trace({"dump", LogPath()}).exitCode, 0) << "the intact file still dumps";
}

TEST_F(TraceCommandTest, StartRefusesALogFileWhereNoneCanBeMade) {
    // An ordinary file used as a parent directory in the second case, so that the path exists but
    // can't contain a log file.
    std::ofstream(root_.Path() / "plain") << "a file";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/nonexistent/dir/x.etl",
         "the directory '/nonexistent/dir' of the log file does not exist"},
        {(root_.Path() / "plain" / "x.etl").string(),
         "'" + (root_.Path() / "plain").string() +
             "', where the log file would go, is not a directory"},
    };
    for (const auto& [file, cause] : cases) {
        const auto result = Trace({"start", "S", "--file", file, "--provider", kProvider});
        EXPECT_EQ(result.exitCode, 1) << file;
        EXPECT_EQ(result.err, "norvakctl trace: " + cause + "\n");
        EXPECT_FALSE(std::filesystem::exists("/nonexistent")) << "start makes no directories";
    }
    EXPECT_EQ(Trace({"list"}).out, "") << "no session was started";
}

// The tests run as root; the permission checks need a user who is not.
class UnprivilegedTraceTest : public TraceCommandTest {
  protected:
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on root,
    // setpriv and a binary that nobody can start.
    void SetUp() override {
        if (::geteuid() != 0 || !std::filesystem::exists(kSetpriv))
            GTEST_SKIP() << "needs root and " << kSetpriv << " to run norvakctl as nobody";
        // nobody must reach the machine root; the trace facility's own modes then decide.
        std::filesystem::permissions(root_.Path(), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
        // A trial run: the binary may lie in a directory closed to nobody, which would make the
        // later commands fail for a reason unrelated to trace permissions.
        if (AsNobody({"--version"}).exitCode != 0)
            GTEST_SKIP() << "nobody cannot run " << BinaryPath("norvakctl");
    }

    // norvakctl trace as nobody, in the group nogroup when inGroup.
    ProcessResult AsNobody(std::vector<std::string> args, bool inGroup = false) const {
        // The primary group is nogroup in both cases; inGroup changes only the supplementary
        // groups. What separates the two tests is also whether NORVAK_TRACE_GROUP named that group
        // when the session was started.
        std::vector<std::string> command{"--reuid=nobody", "--regid=nogroup"};
        command.push_back(inGroup ? "--groups=nogroup" : "--clear-groups");
        command.push_back(BinaryPath("norvakctl").string());
        // The version option belongs to norvakctl itself, so it is passed without the trace
        // subcommand.
        if (args.empty() || args[0] != "--version")
            command.push_back("trace");
        command.insert(command.end(), args.begin(), args.end());
        return RunProcess(kSetpriv, command);
    }

    static constexpr const char* kSetpriv = "/usr/bin/setpriv";
};

TEST_F(UnprivilegedTraceTest, ListAndEmitWithoutAccessToTheSessionsFail) {
    StartSession();
    // Stops at "named", so the rest of the message is left unchecked. The path is the session
    // directory under this test's own root.
    const std::string denied = "cannot read the trace sessions in '" +
                               (root_.Path() / "run/norvak/trace").string() +
                               "': Permission denied (run as root, or as a member of the group "
                               "NORVAK_TRACE_GROUP named";
    auto result = AsNobody({"list"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(denied), std::string::npos) << result.err;

    // Without access to the sessions emit can't tell whether one listens, so it must fail instead
    // of reporting success as it does when no session takes the event.
    result = AsNobody({"emit", "--provider", kProvider, "x:int32=1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(denied), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the event may have missed its sessions"), std::string::npos);
    // This dump runs as the test's own user, root, and confirms that the refused emit wrote
    // nothing.
    EXPECT_TRUE(DumpedEvents().empty());

    result = AsNobody({"dump", LogPath()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("': Permission denied (run as root"), std::string::npos)
        << result.err;
}

TEST_F(UnprivilegedTraceTest, EmitNamesTheSessionWhoseLogFileItCannotWrite) {
    // Calls RunProcess directly because Trace has no way to pass environment variables, and the
    // group has to be named when the first session is started.
    const auto started =
        RunProcess(BinaryPath("norvakctl"),
                   {"trace", "start", "S", "--file", LogPath(), "--provider", kProvider},
                   {{"NORVAK_TRACE_GROUP", "nogroup"}});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    // Opens the log's directory to everyone, so that from here on only the mode of the log file
    // itself decides whether a write succeeds.
    std::filesystem::permissions(root_.Path() / "logs", std::filesystem::perms::all);

    // A member of the group sees the session and writes into it.
    auto result = AsNobody({"list"}, true);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("S  file="), std::string::npos) << result.out;
    result = AsNobody({"emit", "--provider", kProvider, "--name", "Reached", "x:int32=1"}, true);
    EXPECT_EQ(result.exitCode, 0) << result.err;

    // Leaves access to the file's owner alone. The member can still read the session's
    // description, so emit knows that the event was wanted and must name the session that missed
    // it.
    std::filesystem::permissions(
        LogPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    result = AsNobody({"emit", "--provider", kProvider, "--name", "Missed", "x:int32=2"}, true);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "norvakctl trace: session 'S' takes the event, but its log file '" +
                              LogPath() +
                              "' cannot be written: Permission denied (run as root, "
                              "or as a member of the group NORVAK_TRACE_GROUP named when the "
                              "first session was started)\n");
    // A provider no session enables has nowhere to miss.
    EXPECT_EQ(AsNobody({"emit", "--provider", kOtherProvider, "x:int32=3"}, true).exitCode, 0);

    // Only the event sent before the mode change is in the log; the failed one left no trace in
    // it.
    const auto events = DumpedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(" Reached "), std::string::npos) << events[0];
}

TEST_F(TraceCommandTest, FollowPrintsNewEventsOnceWhateverTheirStamps) {
    StartSession();
    Emit({"--name", "First", "x:int32=1"});
    ChildProcess follower(BinaryPath("norvakctl"), {"trace", "dump", LogPath(), "--follow"});
    ASSERT_TRUE(follower.WaitForOutput(" First ", kGenerous)) << follower.Err();
    Emit({"--name", "Second", "x:int32=2"});
    ASSERT_TRUE(follower.WaitForOutput(" Second ", kGenerous)) << follower.Err();
    Emit({"--name", "Third", "x:int32=3"});
    ASSERT_TRUE(follower.WaitForOutput(" Third ", kGenerous)) << follower.Err();
    // Stamped before everything printed, as by a writer whose clock was set back.
    Emit({"--name", "Earlier", "--time", "2001-01-01 00:00:00", "x:int32=4"});
    ASSERT_TRUE(follower.WaitForOutput(" Earlier ", kGenerous)) << follower.Err();
    const auto out = follower.Out();
    EXPECT_EQ(Occurrences(out, " First "), 1u) << out;
    EXPECT_EQ(Occurrences(out, " Second "), 1u) << out;
    EXPECT_EQ(Occurrences(out, "{68FDD900-4A3E-11D1-84F4-0000F80464E3}"), 1u) << out;
}

}  // namespace
