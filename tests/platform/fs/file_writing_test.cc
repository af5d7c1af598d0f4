/*
 * Checks that files are replaced or created whole or not at all, and that space reserved for a
 * mapping can really be written. The replace tests start from a known file, make a system call
 * fail or the space run out, and then look at the content and at the directory for leftovers. The
 * fault object acts while it is in scope or until it is lifted, so its place in a test decides
 * which calls it hits.
 */
#include "platform/fs/file_writing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/types/unique_fd.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_root.h"

namespace {

using Platform::Error;
using Platform::Fs::Durability;
using TestSupport::FileFaults;

// A file that is missing gives an empty string, so comparing with the old content also shows that
// the file still exists.
std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FileWritingTest : public ::testing::Test {
  protected:
    std::filesystem::path File() const { return root_.Path() / "settings.txt"; }
    // Only the file itself is in the directory: no temporary was left behind.
    bool OnlyTheFileIsThere() const {
        // The file counts 1 and anything else 100, so the sum is 1 just when the file is alone. An
        // empty directory gives 0, a leftover beside the file 101.
        int entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root_.Path()))
            entries += entry.path() == File() ? 1 : 100;
        return entries == 1;
    }
    TestSupport::TempMachineRoot root_;
};

TEST_F(FileWritingTest, ReplaceWritesTheWholeFileWithItsMode) {
    ASSERT_EQ(Platform::Fs::ReplaceFile(File(), "first", 0600, Durability::FileAndDirectory),
              Error::Success);
    // The second call asks for another mode, so the check below fails if the mode of the replaced
    // file is carried over.
    ASSERT_EQ(Platform::Fs::ReplaceFile(File(), "second one", 0640, Durability::File),
              Error::Success);
    EXPECT_EQ(Contents(File()), "second one");
    EXPECT_EQ(std::filesystem::status(File()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_TRUE(OnlyTheFileIsThere());
}

// Every system call of a replace failing in turn: the old file stays whole, nothing is left
// beside it, and the next attempt succeeds.
TEST_F(FileWritingTest, AFailedCallOfAReplaceLeavesTheOldFile) {
    struct Case {
        FileFaults::Call call;
        int nth;
        int error;
        Error expected;
    };
    // A full disk has an error value of its own; the other errors are expected to come through as
    // FromErrno maps them.
    const Case cases[] = {
        {FileFaults::Call::Write, 1, ENOSPC, Error::DiskFull},
        {FileFaults::Call::Write, 1, EIO, Platform::FromErrno(EIO)},
        {FileFaults::Call::Fsync, 1, EIO, Platform::FromErrno(EIO)},
        {FileFaults::Call::Rename, 1, EXDEV, Platform::FromErrno(EXDEV)},
    };
    ASSERT_EQ(Platform::Fs::ReplaceFile(File(), "old", 0600, Durability::FileAndDirectory),
              Error::Success);
    for (const Case& c : cases) {
        {
            // The inner block ends the fault before the content is checked and before the next
            // case sets up its own.
            const auto faults = FileFaults::FailNth(c.call, c.nth, c.error);
            EXPECT_EQ(Platform::Fs::ReplaceFile(File(), std::string(100000, 'n'), 0600,
                                                Durability::FileAndDirectory),
                      c.expected);
            // Shows that the fault was reached, and that the replace gave up at the failed call
            // instead of trying it again.
            EXPECT_EQ(faults->Count(c.call), c.nth);
        }
        EXPECT_EQ(Contents(File()), "old");
        EXPECT_TRUE(OnlyTheFileIsThere());
    }
    ASSERT_EQ(Platform::Fs::ReplaceFile(File(), "new", 0600, Durability::FileAndDirectory),
              Error::Success);
    EXPECT_EQ(Contents(File()), "new");
}

TEST_F(FileWritingTest, AFullDiskIsDiskFullAndKeepsTheOldFile) {
    ASSERT_EQ(Platform::Fs::ReplaceFile(File(), "old", 0600, Durability::File), Error::Success);
    // Room for 1000 of the 5000 bytes, so the space runs out partway through the data instead of
    // at a chosen call.
    const auto faults = FileFaults::SpaceFor(1000);
    EXPECT_EQ(Platform::Fs::ReplaceFile(File(), std::string(5000, 'x'), 0600, Durability::File),
              Error::DiskFull);
    EXPECT_EQ(Contents(File()), "old");
    EXPECT_TRUE(OnlyTheFileIsThere());
    // The same replace now succeeds, which shows that the failed attempt left nothing that blocks
    // a later one.
    faults->Lift();
    EXPECT_EQ(Platform::Fs::ReplaceFile(File(), std::string(5000, 'x'), 0600, Durability::File),
              Error::Success);
}

TEST_F(FileWritingTest, CreateExclusiveNeverReplaces) {
    ASSERT_EQ(Platform::Fs::CreateExclusive(File(), "mine", 0600, Durability::File),
              Error::Success);
    EXPECT_EQ(Platform::Fs::CreateExclusive(File(), "theirs", 0600, Durability::File),
              Error::AlreadyExists);
    EXPECT_EQ(Contents(File()), "mine");
    // The name must be free again, or the next create would fail with AlreadyExists before it
    // reached the write.
    std::filesystem::remove(File());
    {
        const auto faults = FileFaults::FailNth(FileFaults::Call::Write, 1, EIO);
        EXPECT_NE(Platform::Fs::CreateExclusive(File(), "half", 0600, Durability::File),
                  Error::Success);
    }
    EXPECT_FALSE(std::filesystem::exists(File())) << "a failed create leaves no partial file";
}

TEST_F(FileWritingTest, AReservedRangeCanBeWrittenThroughAMapping) {
    // A shared writable mapping needs a descriptor open for both reading and writing.
    const Platform::UniqueFd fd(::open(File().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(Platform::Fs::ReserveForMapping(fd.Get(), 0, 1 << 16), Error::Success);
    // The reservation has to extend the file itself, because touching a mapped page that lies
    // wholly beyond the end of the file raises SIGBUS.
    EXPECT_EQ(std::filesystem::file_size(File()), 1u << 16);
    void* mapping = ::mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    ASSERT_NE(mapping, MAP_FAILED);
    // The last of the 65536 bytes, so the write lands on the final page of the range.
    static_cast<char*>(mapping)[(1 << 16) - 1] = 'z';
    ::munmap(mapping, 1 << 16);
    EXPECT_EQ(Contents(File()).back(), 'z');

    const auto faults = FileFaults::SpaceFor(4096);
    // The second range needs 65536 bytes and 4096 are left. The file must keep its old size, so
    // that a failed reservation does not look like usable space.
    EXPECT_EQ(Platform::Fs::ReserveForMapping(fd.Get(), 1 << 16, 1 << 16), Error::DiskFull);
    EXPECT_EQ(std::filesystem::file_size(File()), 1u << 16);
}

}  // namespace
