/*
 * Checks Utils::MappedFile on real files below a temporary machine root. Open takes a path, two
 * flags and a size; the tests then look at Data() for the view and Size() for the file, since a
 * file can be open without a view. Writers get a file of the requested size and fill it through
 * the view, and the bytes are read back after the object has closed. Sharing matters to the order
 * of calls: a writer has to be closed before a reader can open the same file, and the reverse.
 */
#include "utils/mapped_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/types/text.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

// Size() gives this 32-bit maximum when no file is open, which keeps that state apart from an open
// file of 0 bytes.
constexpr std::uint64_t kNoFile = 4294967295;
// These four constants name the two bool arguments of Open: read-only or write first, then open
// existing or create.
constexpr bool kReadOnly = true;
constexpr bool kWrite = false;
constexpr bool kOpenExisting = true;
constexpr bool kCreate = false;

class MappedFileTest : public ::testing::Test {
  protected:
    std::wstring Text(const fs::path& path) const {
        return Platform::Utf8ToWideLossy(path.string());
    }

    fs::path Write(const std::string& name, const std::string& contents) const {
        const fs::path path = root_.Path() / name;
        // The temporary stream is destroyed at the end of this statement, so the contents are
        // flushed and the file is closed before the path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::string View(const Utils::MappedFile& file) {
        // The length comes from ViewSize(), so zero bytes are kept instead of ending the string.
        return {reinterpret_cast<const char*>(file.Data()), file.ViewSize()};
    }

    TestSupport::TempMachineRoot root_;
};

TEST_F(MappedFileTest, UnopenableFilesGiveNoFileAndNoView) {
    fs::create_directories(root_.Path() / "folder");
    const std::wstring cases[] = {Text(root_.Path() / "missing.csv"), Text(root_.Path() / "folder"),
                                  L""};
    for (const auto& path : cases) {
        Utils::MappedFile file;
        file.Open(path, kReadOnly, kOpenExisting, 0);
        EXPECT_EQ(file.Data(), nullptr) << Platform::WideToUtf8Lossy(path);
        EXPECT_EQ(file.Size(), kNoFile) << Platform::WideToUtf8Lossy(path);
    }
    EXPECT_EQ(Utils::MappedFile().Size(), kNoFile);
}

TEST_F(MappedFileTest, WriteModeCreatesAFileOfTheExactSizeThatReadModeSees) {
    const fs::path path = root_.Path() / "ActivityLog_AppDomainStatistics.csv";
    const std::string contents = "Name,Count\r\nexample.org,3\r\n";
    {
        // The enclosing block destroys the writer before the file is reopened below; a writer
        // still open would make that reader fail.
        Utils::MappedFile file;
        file.Open(Text(path), kWrite, kCreate, contents.size());
        ASSERT_NE(file.Data(), nullptr);
        EXPECT_EQ(file.Size(), contents.size());
        std::memcpy(file.Data(), contents.data(), contents.size());
    }
    EXPECT_EQ(Read(path), contents);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask covers the read, write and execute bits of other users: mode 0640 gives 0 and
    // passes, 0644 gives 4 and fails.
    EXPECT_EQ(info.st_mode & 0007, 0u) << "other users may not read the collected data";

    Utils::MappedFile file;
    file.Open(Text(path), kReadOnly, kOpenExisting, 0);
    ASSERT_NE(file.Data(), nullptr);
    EXPECT_EQ(file.Size(), contents.size());
    EXPECT_EQ(View(file), contents);
}

TEST_F(MappedFileTest, WriteModeReplacesAnExistingFile) {
    const fs::path path = Write("replaced.csv", "0123456789abcdef");
    Utils::MappedFile file;
    file.Open(Text(path), kWrite, kCreate, 3);
    ASSERT_NE(file.Data(), nullptr);
    // The old file began with 012, so three zero bytes show that its contents were dropped and not
    // just cut to length.
    EXPECT_EQ(View(file), std::string(3, '\0'));
    std::memcpy(file.Data(), "xyz", 3);
    file.Close();
    EXPECT_EQ(Read(path), "xyz");
}

TEST_F(MappedFileTest, EmptyOrTooShortFilesStayOpenWithoutAView) {
    const fs::path empty = Write("empty.csv", "");
    const fs::path shortFile = Write("short.csv", "abc");
    const struct {
        fs::path path;
        bool readOnly;
        // The size passed to Open. A read-only file of 3 bytes cannot supply a view of 4, so
        // Data() is null while Size() still reports 3. Passing 0 maps the whole file, which for an
        // empty file leaves nothing to map.
        std::uint64_t mappingSize;
        std::uint64_t size;
    } cases[] = {
        {empty, kReadOnly, 0, 0},
        {shortFile, kReadOnly, 4, 3},
    };
    for (const auto& c : cases) {
        Utils::MappedFile file;
        file.Open(Text(c.path), c.readOnly, kOpenExisting, c.mappingSize);
        EXPECT_EQ(file.Data(), nullptr) << c.path;
        EXPECT_EQ(file.Size(), c.size) << c.path;
    }

    Utils::MappedFile created;
    created.Open(Text(root_.Path() / "nothing.csv"), kWrite, kCreate, 0);
    EXPECT_EQ(created.Data(), nullptr);
    EXPECT_EQ(created.Size(), 0u);
}

TEST_F(MappedFileTest, AWriterSharesWithNobodyAndReadersWithReaders) {
    const fs::path path = Write("shared.csv", "data");
    Utils::MappedFile reader;
    reader.Open(Text(path), kReadOnly, kOpenExisting, 0);
    ASSERT_NE(reader.Data(), nullptr);

    Utils::MappedFile secondReader;
    secondReader.Open(Text(path), kReadOnly, kOpenExisting, 0);
    EXPECT_NE(secondReader.Data(), nullptr);

    Utils::MappedFile writer;
    // If the writer resized the file before being refused, the 4 bytes the reader sees would be
    // cut to 2.
    writer.Open(Text(path), kWrite, kCreate, 2);
    EXPECT_EQ(writer.Size(), kNoFile);
    EXPECT_EQ(View(reader), "data") << "a refused writer must not empty the file";

    reader.Close();
    secondReader.Close();
    // The same object can be opened again after a refused Open, once both readers have closed.
    writer.Open(Text(path), kWrite, kCreate, 2);
    ASSERT_NE(writer.Data(), nullptr);

    Utils::MappedFile lateReader;
    lateReader.Open(Text(path), kReadOnly, kOpenExisting, 0);
    EXPECT_EQ(lateReader.Size(), kNoFile);
}

TEST_F(MappedFileTest, OpenExpandsThePathAndCloseForgetsIt) {
    fs::create_directories(root_.Path() / "var/lib/Norvak");
    const std::string contents = "abc";
    std::ofstream(root_.Path() / "var/lib/Norvak/data.csv", std::ios::binary) << contents;
    // With ProgramData unset, the reference expands to var/lib below the temporary root, where the
    // file was just written.
    TestSupport::ScopedEnvironment programData("ProgramData", std::nullopt);

    Utils::MappedFile file;
    file.Open(L"%ProgramData%\\Norvak\\data.csv", kReadOnly, kOpenExisting, 0);
    // Path() gives the expanded path with forward slashes, not the text passed to Open.
    EXPECT_EQ(file.Path(), Text(root_.Path() / "var/lib/Norvak/data.csv"));
    EXPECT_EQ(View(file), contents);

    file.Close();
    EXPECT_EQ(file.Path(), L"");
    EXPECT_EQ(file.Data(), nullptr);
    EXPECT_EQ(file.Size(), kNoFile);
}

}  // namespace
