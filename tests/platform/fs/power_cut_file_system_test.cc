// The power-cut disk itself: what survives a cut after each kind of change, with and without the
// syncs that make it durable, and the crash at a chosen point.
#include "tests/support/power_cut_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/fs/file_writing.h"
#include "platform/fs/system_calls.h"
#include "platform/types/unique_fd.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Platform::Error;
using Platform::Fs::Calls;
using Platform::Fs::Durability;
using TestSupport::PowerCutFileSystem;

using Files = std::map<std::string, std::string>;  // name to content

// Writes with a plain stream and not through Calls(). The stream is a temporary that closes at the
// end of the statement, so the content is in the file before the caller goes on.
void Put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every file of the directory but the fake's own, with its content.
Files Listing(const fs::path& directory) {
    Files files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name == ".power-cut")
            continue;
        std::ostringstream text;
        // Inserting an empty file's buffer sets the fail bit on the string stream but leaves its
        // text empty. The file still gets an entry, so an empty file and a missing one stay
        // distinct in the result.
        text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        files[name] = text.str();
    }
    return files;
}

// Opens the file through the table and writes the text over what it held; synced when asked.
Error Overwrite(const fs::path& path, const std::string& text, bool sync) {
    // O_TRUNC without O_CREAT: the file must already exist, and its old content goes at the open.
    // Without a sync, the truncation itself is a change that the cut has to undo.
    const Platform::UniqueFd fd(Calls().open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0));
    if (!fd.Valid())
        return Platform::FromErrno(errno);
    if (const Error written = Platform::Fs::WriteAll(fd.Get(), text); written != Error::Success)
        return written;
    // Only the file is synced, not its directory. That is enough here because the name was there
    // before and does not change.
    return sync ? Platform::Fs::Sync(fd.Get()) : Error::Success;
}

// One row of the table: the state before, the change made while the fake is in place, and the
// state expected after the cut.
struct CutCase {
    const char* name;
    Files before;  // durable before the fake
    // An ASSERT that fails in here only leaves the lambda; the test body still goes on to the cut
    // and the comparison.
    std::function<void(const fs::path& directory)> change;
    Files after;  // what the cut leaves
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// a dump of its bytes.
void PrintTo(const CutCase& cut, std::ostream* out) {
    *out << cut.name;
}

class PowerCutTest : public ::testing::TestWithParam<CutCase> {
  protected:
    TestSupport::TempMachineRoot root_;
};

TEST_P(PowerCutTest, TheCutLeavesWhatWasSynced) {
    const CutCase& cut = GetParam();
    const fs::path directory = root_.Path() / "data";
    fs::create_directory(directory);
    // These files are written before the fake exists, so it takes them as already durable.
    for (const auto& [name, text] : cut.before)
        Put(directory / name, text);
    {
        // The inner block ends the fake's life before the directory is listed, so the comparison
        // reads what is really on the disk.
        PowerCutFileSystem disk(root_.Path());
        cut.change(directory);
        disk.PowerCut();
    }
    EXPECT_EQ(Listing(directory), cut.after);
}

// A file's bytes and its name in the directory become durable separately: syncing the file keeps
// the bytes, syncing the directory keeps the name. The rows combine the two, so a new file "n"
// holding "x" can end up gone, empty or whole.
const CutCase kCutCases[] = {
    {"WriteWithoutSyncIsLost",
     {{"a", "old"}},
     [](const fs::path& d) { ASSERT_EQ(Overwrite(d / "a", "new", false), Error::Success); },
     {{"a", "old"}}},
    {"SyncedWriteIsKept",
     {{"a", "old"}},
     [](const fs::path& d) { ASSERT_EQ(Overwrite(d / "a", "new", true), Error::Success); },
     {{"a", "new"}}},
    {"WritesAfterTheSyncAreLost",
     {{"a", "old"}},
     [](const fs::path& d) {
         // The cut has to return to the last sync, not to the start: "old" would mean the sync was
         // forgotten, "not synced" that the second write leaked through.
         ASSERT_EQ(Overwrite(d / "a", "synced", true), Error::Success);
         ASSERT_EQ(Overwrite(d / "a", "not synced", false), Error::Success);
     },
     {{"a", "synced"}}},
    {"NewFileSyncedInADirectoryNotSyncedIsGone",
     {},
     [](const fs::path& d) {
         ASSERT_EQ(Platform::Fs::CreateExclusive(d / "n", "x", 0600, Durability::File),
                   Error::Success);
     },
     {}},
    {"NewFileAndItsDirectorySyncedIsKept",
     {},
     [](const fs::path& d) {
         ASSERT_EQ(Platform::Fs::CreateExclusive(d / "n", "x", 0600, Durability::FileAndDirectory),
                   Error::Success);
     },
     {{"n", "x"}}},
    {"NewFileWhoseBytesWereNotSyncedIsEmpty",
     {},
     [](const fs::path& d) {
         // Neither bytes nor name are synced here. The directory sync that follows makes the name
         // durable alone, so "n" survives with nothing in it.
         ASSERT_EQ(Platform::Fs::CreateExclusive(d / "n", "x", 0600, Durability::None),
                   Error::Success);
         ASSERT_EQ(Platform::Fs::SyncDirectory(d), Error::Success);
     },
     {{"n", ""}}},
    {"RenameWithoutDirectorySyncIsUndone",
     {{"a", "old"}},
     [](const fs::path& d) {
         // The new bytes are durable but the rename is not, so after the cut "a" names the old
         // file again.
         ASSERT_EQ(Platform::Fs::ReplaceFile(d / "a", "new", 0600, Durability::File),
                   Error::Success);
     },
     {{"a", "old"}}},
    {"RenameWithBothSyncedIsKept",
     {{"a", "old"}},
     [](const fs::path& d) {
         ASSERT_EQ(Platform::Fs::ReplaceFile(d / "a", "new", 0600, Durability::FileAndDirectory),
                   Error::Success);
     },
     {{"a", "new"}}},
    {"RenamedFileWhoseBytesWereNotSyncedIsEmpty",
     {{"a", "old"}},
     [](const fs::path& d) {
         // The worst order for a replacement: the directory sync makes the rename durable while
         // the new bytes are not. Neither "old" nor "new" is left, only an empty "a".
         ASSERT_EQ(Platform::Fs::ReplaceFile(d / "a", "new", 0600, Durability::None),
                   Error::Success);
         ASSERT_EQ(Platform::Fs::SyncDirectory(d), Error::Success);
     },
     {{"a", ""}}},
    {"UnlinkWithoutDirectorySyncIsUndone",
     {{"a", "old"}},
     [](const fs::path& d) { ASSERT_EQ(Calls().unlink((d / "a").c_str()), 0); },
     {{"a", "old"}}},
    {"UnlinkWithDirectorySyncIsKept",
     {{"a", "old"}, {"b", "other"}},
     [](const fs::path& d) {
         // "b" is not touched, so it shows that the directory sync makes only the removal of "a"
         // durable.
         ASSERT_EQ(Calls().unlink((d / "a").c_str()), 0);
         ASSERT_EQ(Platform::Fs::SyncDirectory(d), Error::Success);
     },
     {{"b", "other"}}},
    {"LinkWithoutDirectorySyncIsUndone",
     {{"a", "old"}},
     [](const fs::path& d) { ASSERT_EQ(Calls().link((d / "a").c_str(), (d / "b").c_str()), 0); },
     {{"a", "old"}}},
    {"UnsyncedWriteToAnUnlinkedFileComesBackAsBefore",
     {{"a", "old"}},
     [](const fs::path& d) {
         // The descriptor is opened before the unlink, so the write reaches a file that has no
         // name any more. The cut must bring back both the name and the bytes "old".
         const Platform::UniqueFd fd(Calls().open((d / "a").c_str(), O_WRONLY | O_CLOEXEC, 0));
         ASSERT_EQ(Calls().unlink((d / "a").c_str()), 0);
         ASSERT_EQ(Platform::Fs::WriteAll(fd.Get(), "new"), Error::Success);
     },
     {{"a", "old"}}},
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Changes, PowerCutTest, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CrashPointTest : public ::testing::Test {
  protected:
    // Runs before a test body creates its fake, so "a" with "old" counts as durable in each of
    // these tests.
    CrashPointTest() {
        fs::create_directory(directory_);
        Put(directory_ / "a", "old");
    }

    // Must stay declared before directory_, whose initialiser reads the root's path; members are
    // initialised in declaration order.
    TestSupport::TempMachineRoot root_;
    const fs::path directory_ = root_.Path() / "data";
};

TEST_F(CrashPointTest, CountsEverySyncRenameLinkAndUnlink) {
    PowerCutFileSystem disk(root_.Path());
    ASSERT_EQ(
        Platform::Fs::ReplaceFile(directory_ / "a", "new", 0600, Durability::FileAndDirectory),
        Error::Success);  // fsync, rename, fsync of the directory
    ASSERT_EQ(Calls().link((directory_ / "a").c_str(), (directory_ / "b").c_str()), 0);
    ASSERT_EQ(Calls().unlink((directory_ / "b").c_str()), 0);
    // Three points from the replacement, one from the link and one from the unlink: 3 + 1 + 1 = 5.
    // Opens and writes add nothing to the count.
    EXPECT_EQ(disk.CrashPoints(), 5);
    EXPECT_FALSE(disk.Crashed());
}

TEST_F(CrashPointTest, TheCrashFailsItsPointAndEveryCallAfter) {
    // Point 1, the fsync of the temporary file, still passes. Point 2 fails, so the new bytes are
    // synced under a temporary name that is not.
    PowerCutFileSystem disk(root_.Path(), 2);  // the rename
    EXPECT_NE(
        Platform::Fs::ReplaceFile(directory_ / "a", "new", 0600, Durability::FileAndDirectory),
        Error::Success);
    EXPECT_TRUE(disk.Crashed());
    // Cleared so that the EIO checked below can only come from the open that follows.
    errno = 0;
    EXPECT_EQ(Calls().open((directory_ / "c").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), -1);
    EXPECT_EQ(errno, EIO);
    // Already its open fails, so the existing "a" is not truncated after the crash.
    EXPECT_EQ(Overwrite(directory_ / "a", "later", true), Platform::FromErrno(EIO));
    disk.PowerCut();
    // The temporary file the crash left is gone with its unsynced name.
    EXPECT_EQ(Listing(directory_), (Files{{"a", "old"}}));
}

TEST_F(CrashPointTest, FilesOutsideTheDirectoryAreNotFollowed) {
    const TestSupport::TempMachineRoot elsewhere;
    const fs::path outside = elsewhere.Path() / "b";
    // The crash is set to the very first point: if changes outside the root counted, the
    // replacement's first fsync would fail.
    PowerCutFileSystem disk(root_.Path(), 1);
    ASSERT_EQ(Platform::Fs::ReplaceFile(outside, "kept", 0600, Durability::FileAndDirectory),
              Error::Success);
    EXPECT_EQ(disk.CrashPoints(), 0);
    // The cut must leave the outside file alone too, although it was created after the fake.
    disk.PowerCut();
    EXPECT_EQ(Listing(elsewhere.Path()), (Files{{"b", "kept"}}));
}

}  // namespace
