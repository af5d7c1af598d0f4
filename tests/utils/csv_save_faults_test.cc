// Saving an export as the uploader does (written to a staging file as its rows arrive, then
// published under a free target name) when the disk fails a write, a sync or the rename, or is
// full: the step reports the failure instead of raising a signal, no part of a file stays, a
// whole staged file stays whole until it can be published, and no file is ever replaced. A write
// view of a mapped file reserves its blocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/types/text.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_root.h"
#include "utils/csv_file_object.h"
#include "utils/files.h"
#include "utils/mapped_file.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::FileFaults;

constexpr const char* kEarlierExport = "earlier export\r\n";

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring Text(const fs::path& path) {
    return Platform::Utf8ToWideLossy(path.string());
}

// An export of tens of thousands of rows written to the path, as the uploader writes one: several
// buffers' worth, so that a failing write or a full disk meets it part way. True when saved.
bool Export(const fs::path& path) {
    Utils::CSVFileObject object(std::vector<std::wstring>{L"Name"}, Text(path));
    std::string id;
    std::string name;
    char* names[] = {const_cast<char*>("Id"), const_cast<char*>("Name")};
    for (int row = 0; row < 100000; ++row) {
        id = std::to_string(row);
        name = "machine " + id;
        char* values[] = {id.data(), name.data()};
        if (object.AddQueryRow(2, values, names) != 0)
            break;
    }
    return object.Finish();
}

std::string ExpectedText() {
    std::string text = "Id, Name\r\n";
    for (int row = 0; row < 100000; ++row)
        text += std::to_string(row) + ", 'machine " + std::to_string(row) + "'\r\n";
    return text;
}

class CsvSaveFaults : public ::testing::Test {
  protected:
    fs::path Target() const { return root_.Path() / "activity.csv"; }
    fs::path Staging() const { return root_.Path() / ".activity.csv.saving"; }

    TestSupport::TempMachineRoot root_;
};

TEST_F(CsvSaveFaults, AFailedStepLeavesNoPartOfAFileAndTheWholeFileCanStillBePublished) {
    enum class Step { Save, Rename, DirectorySync };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<FileFaults>()> inject;
        Step failing;
    };
    // The export's own sync is the first fsync, the directory's after the rename the second.
    const Case cases[] = {
        {"first write fails", [] { return FileFaults::FailNth(FileFaults::Call::Write, 1, EIO); },
         Step::Save},
        {"a later write fails", [] { return FileFaults::FailNth(FileFaults::Call::Write, 2, EIO); },
         Step::Save},
        {"disk is nearly full", [] { return FileFaults::SpaceFor(1000); }, Step::Save},
        {"disk fills part way", [] { return FileFaults::SpaceFor(1500000); }, Step::Save},
        {"written file's sync fails",
         [] { return FileFaults::FailNth(FileFaults::Call::Fsync, 1, EIO); }, Step::Save},
        {"rename fails", [] { return FileFaults::FailNth(FileFaults::Call::Rename, 1, EIO); },
         Step::Rename},
        {"directory sync fails",
         [] { return FileFaults::FailNth(FileFaults::Call::Fsync, 2, EIO); }, Step::DirectorySync},
    };
    const std::string expected = ExpectedText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Target());
        {
            const auto faults = c.inject();
            const bool saved = Export(Staging());
            EXPECT_EQ(saved, c.failing != Step::Save);
            if (saved) {
                EXPECT_FALSE(Utils::PublishFile(Text(Staging()), Text(Target())));
            }
        }
        switch (c.failing) {
            case Step::Save:
                EXPECT_FALSE(fs::exists(Staging()));  // no part of a file is left
                EXPECT_FALSE(fs::exists(Target()));
                ASSERT_TRUE(Export(Staging()));
                EXPECT_TRUE(Utils::PublishFile(Text(Staging()), Text(Target())));
                break;
            case Step::Rename:
                // The whole file waits under its staging name for the next attempt.
                EXPECT_TRUE(Read(Staging()) == expected);
                EXPECT_FALSE(fs::exists(Target()));
                EXPECT_TRUE(Utils::PublishFile(Text(Staging()), Text(Target())));
                break;
            case Step::DirectorySync:
                // Renamed, only its name's durability is in doubt until the directory is synced.
                EXPECT_FALSE(fs::exists(Staging()));
                EXPECT_TRUE(Utils::SyncDirectoryOf(Text(Target())));
                break;
        }
        EXPECT_FALSE(fs::exists(Staging()));
        EXPECT_TRUE(Read(Target()) == expected);
    }
}

TEST_F(CsvSaveFaults, PublishingNeverReplacesAFile) {
    std::ofstream(Target(), std::ios::binary) << kEarlierExport;
    ASSERT_TRUE(Export(Staging()));
    EXPECT_FALSE(Utils::PublishFile(Text(Staging()), Text(Target())));
    EXPECT_EQ(Read(Target()), kEarlierExport);
    EXPECT_TRUE(Read(Staging()) == ExpectedText());
}

// Blocks inside an existing file may be missing too (a sparse file): a write view reserves them
// all, so a full disk fails the open instead of the first write into a hole.
TEST_F(CsvSaveFaults, AWriteViewOfASparseFileReservesItsBlocks) {
    constexpr std::uintmax_t kSize = 1 << 20;
    std::ofstream(Target(), std::ios::binary).put('x');
    fs::resize_file(Target(), kSize);
    {
        const auto faults = FileFaults::SpaceFor(0);
        Utils::MappedFile file;
        file.Open(Text(Target()), /*readOnly=*/false, /*openExisting=*/true, 0);
        EXPECT_EQ(file.Data(), nullptr);
        EXPECT_EQ(faults->Count(FileFaults::Call::Fallocate), 1);
    }
    Utils::MappedFile file;
    file.Open(Text(Target()), /*readOnly=*/false, /*openExisting=*/true, 0);
    ASSERT_NE(file.Data(), nullptr);
    EXPECT_EQ(file.ViewSize(), kSize);
}

}  // namespace
