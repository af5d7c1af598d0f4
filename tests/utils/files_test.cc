/*
 * Checks the file helpers, which take wide path text, report failure by returning false and must
 * leave existing files as they were when they fail. Each test works in a directory below a
 * temporary root and converts its paths to wide text for the call. It then inspects the disk
 * through the standard library, not through the helpers under test.
 */
#include "utils/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/types/text.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_root.h"
#include "utils/paths.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
  protected:
    // Needs root_ to be built first, so root_ must stay declared before dir_.
    FilesTest() : dir_(root_.Path() / "work") { fs::create_directories(dir_); }

    // The wide path text of a path under the test directory.
    std::wstring Text(const fs::path& path) const {
        return Platform::Utf8ToWideLossy(path.string());
    }

    fs::path Write(const std::string& name, const std::string& contents) const {
        const fs::path path = dir_ / name;
        // The temporary stream is closed at the end of this statement, so the contents are on file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TestSupport::TempMachineRoot root_;
    // The tests expect %ProgramData% to lead to var/lib under the root, so a value from the
    // surrounding environment must not take its place.
    TestSupport::ScopedEnvironment programData_{"ProgramData", std::nullopt};
    fs::path dir_;
};

TEST_F(FilesTest, FileExistsForFilesAndDirectories) {
    const fs::path file = Write("present.csv", "x");
    fs::create_directories(root_.Path() / "var/lib/Norvak");
    // The same path with backslashes must find the same file.
    std::wstring backslashed = Text(file);
    for (auto& c : backslashed) {
        if (c == L'/')
            c = L'\\';
    }
    const struct {
        std::wstring path;
        bool exists;
    } cases[] = {
        {Text(file), true},
        {backslashed, true},
        {Text(dir_), true},
        {L"%ProgramData%\\Norvak", true},
        {Text(dir_ / "missing.csv"), false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::FileExists(c.path), c.exists) << Platform::WideToUtf8Lossy(c.path);
    }
}

TEST_F(FilesTest, DeleteFileIfExistsDeletesFilesOnly) {
    const fs::path file = Write("old.csv", "x");
    EXPECT_TRUE(Utils::DeleteFileIfExists(Text(file)));
    EXPECT_FALSE(fs::exists(file));
    // The file is already gone, so false here means that nothing was deleted.
    EXPECT_FALSE(Utils::DeleteFileIfExists(Text(file)));

    EXPECT_FALSE(Utils::DeleteFileIfExists(Text(dir_)));
    EXPECT_TRUE(fs::is_directory(dir_));
}

TEST_F(FilesTest, RenameFileMovesToAFreeName) {
    const fs::path source = Write("ActivityLog_UserInteractions.csv", "a,b\n1,2\n");
    // Restricted to the owner, so the check on the target shows that the mode moves along with the
    // contents.
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path target = dir_ / "ActivityLog_UserInteractions1.csv";

    EXPECT_TRUE(Utils::RenameFile(Text(source), Text(target)));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(Read(target), "a,b\n1,2\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, RenameFileOntoAnExistingTargetChangesNothing) {
    const fs::path source = Write("source.csv", "source");
    const fs::path target = Write("target.csv", "target");

    EXPECT_FALSE(Utils::RenameFile(Text(source), Text(target)));
    EXPECT_EQ(Read(source), "source");
    EXPECT_EQ(Read(target), "target");
}

// Only files can be renamed: a directory is refused and stays where it is.
TEST_F(FilesTest, RenameFileOfAMissingSourceOrADirectoryMakesNoTarget) {
    const fs::path target = dir_ / "target.csv";
    const fs::path directory = dir_ / "folder";
    fs::create_directories(directory);

    EXPECT_FALSE(Utils::RenameFile(Text(dir_ / "missing.csv"), Text(target)));
    EXPECT_FALSE(Utils::RenameFile(Text(directory), Text(target)));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_directory(directory));
}

// A copy the disk fails part way leaves the source as it was and no target; the next succeeds.
TEST_F(FilesTest, RenameFileWhoseCopyFailsKeepsTheSourceAndLeavesNoTarget) {
    using TestSupport::FileFaults;
    const struct {
        FileFaults::Call call;
        int error;
    } cases[] = {
        {FileFaults::Call::Write, EIO},
        {FileFaults::Call::Write, ENOSPC},
        {FileFaults::Call::Fsync, EIO},
    };
    const std::string contents(200000, 'r');
    const fs::path source = Write("source.csv", contents);
    const fs::path target = dir_ / "target.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        {
            // Makes the first call of this kind fail with the given error. The object lives only
            // in the inner block, so the checks after it and the final rename run without faults.
            const auto faults = FileFaults::FailNth(c.call, 1, c.error);
            EXPECT_FALSE(Utils::RenameFile(Text(source), Text(target)));
            // Exactly one call shows that the fault was reached and that the failed step was not
            // tried again.
            EXPECT_EQ(faults->Count(c.call), 1);
        }
        EXPECT_EQ(Read(source), contents);
        EXPECT_FALSE(fs::exists(target));
    }
    // The same two paths now work, so the failed attempts left nothing behind that blocks the
    // target.
    ASSERT_TRUE(Utils::RenameFile(Text(source), Text(target)));
    EXPECT_EQ(Read(target), contents);
    EXPECT_FALSE(fs::exists(source));
}

TEST_F(FilesTest, CreateDirectoryTreeCreatesThenReportsNothingCreated) {
    const fs::path tree = dir_ / "x" / "y" / "z";
    EXPECT_TRUE(Utils::CreateDirectoryTree(Text(tree)));
    EXPECT_TRUE(fs::is_directory(tree));
    // False also covers a tree that already exists, so a caller cannot take it as proof that the
    // directory is missing.
    EXPECT_FALSE(Utils::CreateDirectoryTree(Text(tree)));
}

TEST_F(FilesTest, CreateDirectoryTreeMakesTheActivityLogDirectory) {
    // Start-up passes the directory with its trailing separator.
    EXPECT_TRUE(Utils::CreateDirectoryTree(Utils::GetActivityLogFilePath(L"")));
    EXPECT_TRUE(fs::is_directory(root_.Path() / "var/lib/TesraNetworks/Norvak/ActivityLog"));
}

// A plain file cannot be the parent of a directory, and an empty path names nothing to create.
TEST_F(FilesTest, CreateDirectoryTreeFailsBelowAFile) {
    const fs::path file = Write("plain", "x");
    EXPECT_FALSE(Utils::CreateDirectoryTree(Text(file / "sub" / "dir")));
    EXPECT_FALSE(Utils::CreateDirectoryTree(L""));
}

TEST_F(FilesTest, MakeFilePrivateCreatesOrNarrowsToTheOwner) {
    // Keeps the permission bits only, so modes compare directly with the expected constants.
    const auto mode = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::all;
    };
    const fs::path created = dir_ / "created.db";
    EXPECT_TRUE(Utils::MakeFilePrivate(Text(created)));
    EXPECT_EQ(mode(created), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_empty(created));

    // Group and other bits go; the owner's bits, read-only included, stay.
    const fs::path shared = Write("shared.db", "content");
    fs::permissions(shared, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(Utils::MakeFilePrivate(Text(shared)));
    // Owner write is not added: read for owner, group and others narrows to read for the owner
    // alone.
    EXPECT_EQ(mode(shared), fs::perms::owner_read);
    EXPECT_EQ(Read(shared), "content");

    fs::create_directory(dir_ / "directory.db");
    // Taken before the call, to show that a refused directory keeps its mode.
    const auto directoryMode = mode(dir_ / "directory.db");
    EXPECT_FALSE(Utils::MakeFilePrivate(Text(dir_ / "directory.db")));
    EXPECT_EQ(mode(dir_ / "directory.db"), directoryMode);
    // The file's parent directory is not created for it, so the call fails.
    EXPECT_FALSE(Utils::MakeFilePrivate(Text(dir_ / "missing" / "x.db")));
}

}  // namespace
