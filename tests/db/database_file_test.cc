/*
 * Checks how a database file is classified by its content and how a damaged one is moved out of
 * the way. Each test works on ActivityLog.db under a temporary root of its own, writes raw bytes
 * there, calls the function under test and compares the result or the files left on disk. No
 * SQLite connection is opened, since only the bytes and the file names matter.
 */
#include "db/database_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/types/text.h"
#include "tests/support/temp_root.h"

namespace DatabaseTest {
namespace {

using NorvakNetworkTrackingService::DatabaseFileContent;
using NorvakNetworkTrackingService::InspectDatabaseFile;
using NorvakNetworkTrackingService::SetAsideDamagedFile;

// 2024-03-05 07:08:09 UTC.
constexpr std::time_t kNow = 1709622489;

class DatabaseFileTest : public ::testing::Test {
  protected:
    std::filesystem::path File() const { return root_.Path() / "ActivityLog.db"; }
    std::wstring FileText() const { return Platform::Utf8ToWideLossy(File().string()); }

    static void Write(const std::filesystem::path& file, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the function under test looks.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream stream(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    }

    TestSupport::TempMachineRoot root_;
};

TEST_F(DatabaseFileTest, OnlyBytesWithoutSQLitesHeaderAreNoDatabase) {
    EXPECT_EQ(InspectDatabaseFile(FileText()), DatabaseFileContent::Missing);
    // The explicit length 16 keeps the header's closing zero byte, which a plain literal would
    // lose; that byte is what separates the full header from the 15-byte "SQLite format 3" case.
    const struct {
        const char* name;
        std::string bytes;
        DatabaseFileContent content;
    } cases[] = {
        {"empty, as SQLite leaves a new file", "", DatabaseFileContent::Other},
        {"SQLite's header", std::string("SQLite format 3\0", 16) + "pages",
         DatabaseFileContent::Other},
        {"header alone", std::string("SQLite format 3\0", 16), DatabaseFileContent::Other},
        {"header cut short", "SQLite format 3", DatabaseFileContent::NotADatabase},
        {"text", "id,name\n1,a\n", DatabaseFileContent::NotADatabase},
        {"header of another version", std::string("SQLite format 4\0", 16),
         DatabaseFileContent::NotADatabase},
    };
    for (const auto& c : cases) {
        Write(File(), c.bytes);
        EXPECT_EQ(InspectDatabaseFile(FileText()), c.content) << c.name;
    }
    std::filesystem::remove(File());
    // The name has to be free before a directory can take it.
    std::filesystem::create_directory(File());
    EXPECT_EQ(InspectDatabaseFile(FileText()), DatabaseFileContent::Other) << "a directory";
}

TEST_F(DatabaseFileTest, SetAsideTakesADatedNameWithItsJournalAndCountsWhenTaken) {
    // The suffix comes from kNow: 1709622489 gives 20240305-070809. Later calls pass the same time
    // and so run into names already used.
    const std::string dated = File().string() + ".damaged-20240305-070809";
    const std::filesystem::path journal = File().string() + "-journal";

    Write(File(), "first");
    Write(journal, "first journal");
    EXPECT_EQ(SetAsideDamagedFile(FileText(), kNow), Platform::Utf8ToWideLossy(dated));
    EXPECT_EQ(Read(dated), "first");
    EXPECT_EQ(Read(dated + "-journal"), "first journal");
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_FALSE(std::filesystem::exists(journal));

    // A name is taken when the file or its journal holds it.
    Write(File(), "second");
    EXPECT_EQ(SetAsideDamagedFile(FileText(), kNow), Platform::Utf8ToWideLossy(dated + "-1"));
    // The plain name and -1 are held by files and -2 by a journal alone, so the third call must go
    // on to -3.
    Write(dated + "-2-journal", "left by someone");
    Write(File(), "third");
    EXPECT_EQ(SetAsideDamagedFile(FileText(), kNow), Platform::Utf8ToWideLossy(dated + "-3"));
    EXPECT_EQ(Read(dated), "first");
    EXPECT_EQ(Read(dated + "-1"), "second");
    EXPECT_EQ(Read(dated + "-3"), "third");
    // The second file had no journal, so none appears beside its copy.
    EXPECT_FALSE(std::filesystem::exists(dated + "-1-journal"));

    EXPECT_EQ(SetAsideDamagedFile(FileText(), kNow), std::nullopt) << "nothing to set aside";
}

}  // namespace
}  // namespace DatabaseTest
