/*
 * Feeds hand-made query rows to Utils::CSVFileObject and compares the bytes that reach the disk
 * with literal text. AddRow passes each row in the argument shape of an sqlite3_exec callback,
 * Finish completes the file, and Read takes it back untranslated. Written bundles that path for
 * tests that need just the final bytes; the others hold the object themselves to look at it
 * between rows, after a failure or once it is destroyed. The fixture gives each test its own
 * temporary root, so file names can recur between tests.
 */
#include "utils/csv_file_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types/text.h"
#include "platform/types/unique_fd.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

using Row = std::vector<std::optional<std::string>>;  // an empty optional is a NULL value

// One result row as sqlite3_exec hands it over; the callback's answer.
int AddRow(Utils::CSVFileObject& object, const std::vector<std::string>& names, const Row& values) {
    std::vector<char*> nameArgs;
    std::vector<char*> valueArgs;
    // The callback takes pointers to mutable characters, so the row is copied here; the copies own
    // the text and must stay alive and unresized until the call returns.
    std::vector<std::string> nameCopies(names);
    Row valueCopies(values);
    // By reference, since a pointer into a loop-local copy would dangle on the next turn.
    for (auto& name : nameCopies)
        nameArgs.push_back(name.data());
    // NULL turns into a null pointer, while an empty text turns into a pointer to its terminator,
    // so the two stay distinct for the callback.
    for (auto& value : valueCopies)
        valueArgs.push_back(value ? value->data() : nullptr);
    // The column count comes from the names alone, so a row needs at least as many values as
    // names.
    return Utils::CSVFileObject::AddQueryRow(&object, static_cast<int>(names.size()),
                                             valueArgs.data(), nameArgs.data());
}

// Binary mode keeps CR LF and stray bytes as they are. A file that cannot be opened reads as an
// empty string.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring Text(const fs::path& path) {
    return Platform::Utf8ToWideLossy(path.string());
}

class CSVFileObjectTest : public ::testing::Test {
  protected:
    fs::path File(const std::string& name) const { return root_.Path() / name; }

    // The bytes of the file the rows give, all under the same column names.
    std::string Written(const std::vector<std::wstring>& quoted,
                        const std::vector<std::string>& names, const std::vector<Row>& rows) {
        // The name is fixed: a second call in the same test replaces the first file, and tests
        // rely on it to prepare or inspect the file around the call.
        const fs::path path = File("out.csv");
        Utils::CSVFileObject object(quoted, Text(path));
        for (const auto& row : rows)
            EXPECT_EQ(AddRow(object, names, row), 0);
        EXPECT_TRUE(object.Finish());
        EXPECT_TRUE(object.Saved());
        // The object is still alive here, so the bytes must have been written by Finish and not by
        // the destructor.
        return Read(path);
    }

    TestSupport::TempMachineRoot root_;
};

// One cell under test: the label shown on failure, the value, whether its column is in the quoted
// list, and the text expected after the header line.
struct CellCase {
    const char* what;
    std::optional<std::string> value;
    bool quoted;
    std::string expected;
};

TEST_F(CSVFileObjectTest, CellsAreCleanedAndQuotedByColumn) {
    // An ill-formed lead byte or surrogate half is replaced byte by byte (ED A0 80 gives three
    // U+FFFD), but a truncated yet so far valid sequence gives a single one (F0 9F 98 at the end).
    const CellCase cases[] = {
        {"plain text", "Model 7", false, "Model 7"},
        {"plain quoted", "Model 7", true, "'Model 7'"},
        {"comma", "a,b", false, "a_b"},
        {"comma quoted", "a,b", true, "'a_b'"},
        {"apostrophe quoted", "O'Brien", true, "'O&#34Brien'"},
        {"apostrophe unquoted stays", "O'Brien", false, "O'Brien"},
        {"CR LF quoted", "one\r\ntwo", true, "'one  two'"},
        {"lone CR and LF", "a\rb\nc", false, "a b c"},
        {"all three cleaners", "x,'\n", true, "'x_&#34 '"},
        {"number", "-12", false, "-12"},
        {"empty text quoted", "", true, "''"},
        {"NULL quoted", std::nullopt, true, "''"},
        {"NULL unquoted", std::nullopt, false, ""},
        {"outside the BMP", "a\xF0\x9F\x98\x80z", true, "'a\xF0\x9F\x98\x80z'"},
        {"two- and three-byte", "\xC3\xA9\xE2\x82\xAC", false, "\xC3\xA9\xE2\x82\xAC"},
        {"ill-formed bytes", "a\xFF\xC3z\xED\xA0\x80", false,
         "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated sequence at the end", "a\xF0\x9F\x98", true, "'a\xEF\xBF\xBD'"},
        {"runs between cleaned bytes", "abc,def\nghi'jkl\xC3\xA9mno", true,
         "'abc_def ghi&#34jkl\xC3\xA9mno'"},
    };
    for (const auto& c : cases) {
        const std::vector<std::wstring> quoted =
            c.quoted ? std::vector<std::wstring>{L"Cell"} : std::vector<std::wstring>{};
        // Each case makes a file of a header and one row, so an unquoted NULL gives "Cell", CR LF
        // and then a bare CR LF.
        EXPECT_EQ(Written(quoted, {"Cell"}, {{c.value}}), "Cell\r\n" + c.expected + "\r\n")
            << c.what;
    }
}

TEST_F(CSVFileObjectTest, HeaderComesFromTheFirstRowAndQuotingFromEachRowsNames) {
    const fs::path path = File("out.csv");
    // Quoted names are wide text while row names arrive as UTF-8; the last one matches the C3 A4
    // spelling used in the third row.
    Utils::CSVFileObject object({L"GUID", L"Name", L"Zeit\u00E4"}, Text(path));
    AddRow(object, {"GUID", "a,b", "Name"}, {"{1}", "3", "x"});
    // The names of later rows do not change the header; their quoting follows their own names,
    // matched exactly.
    AddRow(object, {"Other", "c", "d"}, {"{2}", "4", "y"});
    // "name" differs from "Name" in case alone, which is enough to leave its value unquoted.
    AddRow(object, {"name", "Name", "Zeit\xC3\xA4"}, {"a", "b", "c"});
    // A NULL under a quoted name still gets its pair of quotes.
    AddRow(object, {"NAME", "GUID", "Name"}, {"d", std::nullopt, std::nullopt});
    ASSERT_TRUE(object.Finish());
    EXPECT_EQ(Read(path),
              "GUID, a_b, Name\r\n"
              "'{1}', 3, 'x'\r\n"
              "{2}, 4, y\r\n"
              "a, 'b', 'c'\r\n"
              "d, '', ''\r\n");
    // Data rows alone are counted: the file has five lines, the header being one of them.
    EXPECT_EQ(object.RowCount(), 4u);
}

TEST_F(CSVFileObjectTest, WritesUtf8WithCrLfAndNoByteOrderMarkForItsOwnerOnly) {
    // The comparison starts at the first byte, so a byte order mark would show. A NULL in the last
    // column leaves the line ending in the separator.
    EXPECT_EQ(Written({L"Name"}, {"Name", "Count"},
                      {{"caf\xC3\xA9", "1"}, {"\xF0\x9F\x98\x80", std::nullopt}}),
              "Name, Count\r\n"
              "'caf\xC3\xA9', 1\r\n"
              "'\xF0\x9F\x98\x80', \r\n");
    EXPECT_EQ(fs::status(File("out.csv")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CSVFileObjectTest, ReplacesTheWholeOfAnExistingFile) {
    // The temporary stream closes at the end of this statement, so all 1000 bytes are on disk
    // first; the new content is 6 bytes, and any leftover tail would show.
    std::ofstream(File("out.csv"), std::ios::binary) << std::string(1000, 'x');
    EXPECT_EQ(Written({}, {"A"}, {{"1"}}), "A\r\n1\r\n");
}

TEST_F(CSVFileObjectTest, ExpandsEnvironmentReferencesInThePath) {
    const TestSupport::ScopedEnvironment directory("NORVAK_CSV_TEST_DIR", root_.Path().string());
    // The backslash acts as a separator too, and Path gives the expanded form.
    Utils::CSVFileObject object({}, L"%NORVAK_CSV_TEST_DIR%\\e.csv");
    AddRow(object, {"A"}, {"1"});
    ASSERT_TRUE(object.Finish());
    EXPECT_EQ(object.Path(), Text(File("e.csv")));
    EXPECT_EQ(Read(File("e.csv")), "A\r\n1\r\n");
}

TEST_F(CSVFileObjectTest, TheFileAppearsWithTheFirstRowAndNoRowsMakeNoFile) {
    char name[] = "A";
    char* names[] = {name};
    char* values[] = {name};
    EXPECT_EQ(Utils::CSVFileObject::AddQueryRow(nullptr, 1, values, names), 0);

    std::ofstream(File("stale.csv"), std::ios::binary) << "an earlier file";
    {
        // The inner scope runs the destructor before the old file is read again, so neither Finish
        // nor destruction may touch it. Finishing without rows succeeds, yet nothing counts as
        // saved.
        Utils::CSVFileObject empty({L"A"}, Text(File("stale.csv")));
        EXPECT_TRUE(empty.IsEmpty());
        EXPECT_TRUE(empty.Finish());
        EXPECT_FALSE(empty.Saved());
    }
    EXPECT_EQ(Read(File("stale.csv")), "an earlier file");  // nothing was written, nothing taken

    Utils::CSVFileObject object({L"A"}, Text(File("new.csv")));
    EXPECT_FALSE(fs::exists(File("new.csv")));
    EXPECT_EQ(object.AddQueryRow(1, values, names), 0);
    EXPECT_FALSE(object.IsEmpty());
    EXPECT_TRUE(fs::exists(File("new.csv")));
}

// What is at the path is a whole export or nothing: a file left unfinished is removed.
TEST_F(CSVFileObjectTest, AnUnfinishedFileIsRemoved) {
    {
        // The rows come to about 3.7 million bytes, enough for some to be written before Finish,
        // which is not called here.
        Utils::CSVFileObject object({}, Text(File("out.csv")));
        for (int i = 0; i < 100000; ++i)
            ASSERT_EQ(AddRow(object, {"A"}, {std::to_string(i) + std::string(30, 'v')}), 0);
        ASSERT_GT(fs::file_size(File("out.csv")), 0u);  // some lines were written already
    }
    EXPECT_FALSE(fs::exists(File("out.csv")));
}

// A path that cannot be written stops the query at its first row and nothing there is touched;
// a file someone else holds stays theirs.
TEST_F(CSVFileObjectTest, AnUnwritablePathFailsAtTheFirstRowAndKeepsWhatIsThere) {
    fs::create_directories(File("folder"));
    // Opening a FIFO for writing can block until a reader comes, so a writer that did not refuse
    // it could hang the test.
    ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
    std::ofstream(File("held.csv"), std::ios::binary) << "held";
    const Platform::UniqueFd holder(::open(File("held.csv").c_str(), O_RDONLY | O_CLOEXEC));
    // A flock lock belongs to the open file description, so this one counts as another holder's
    // even within the same process. It must last through the loop.
    ASSERT_EQ(::flock(holder.Get(), LOCK_SH), 0);

    const std::wstring paths[] = {L"", Text(File("missing/x.csv")), Text(File("folder")),
                                  Text(File("fifo")), Text(File("held.csv"))};
    for (const auto& path : paths) {
        SCOPED_TRACE(Platform::WideToUtf8Lossy(path));
        Utils::CSVFileObject object({}, path);
        EXPECT_EQ(AddRow(object, {"A"}, {"1"}), 1);
        // The failure sticks: a later row is refused as well, and nonzero is what makes
        // sqlite3_exec stop.
        EXPECT_EQ(AddRow(object, {"A"}, {"2"}), 1);
        EXPECT_TRUE(object.WriteFailed());
        EXPECT_FALSE(object.Finish());
        EXPECT_FALSE(object.Saved());
    }
    EXPECT_FALSE(fs::exists(File("missing")));
    EXPECT_TRUE(fs::is_directory(File("folder")));
    EXPECT_TRUE(fs::is_fifo(File("fifo")));
    EXPECT_EQ(Read(File("held.csv")), "held");
}

// Lines go out in buffer-sized writes; rows that fill several buffers, a row larger than a
// buffer and empty rows must all arrive in order.
TEST_F(CSVFileObjectTest, KeepsEveryRowAcrossWriteBuffers) {
    const fs::path path = File("big.csv");
    Utils::CSVFileObject object({}, Text(path));
    std::string expected = "A\r\n";
    const std::string big(3u << 20, 'b');
    for (int i = 0; i < 60000; ++i) {
        const std::string value = i == 30000 ? big : std::to_string(i) + std::string(40, 'v');
        ASSERT_EQ(AddRow(object, {"A"}, {value}), 0);
        expected += value + "\r\n";
        // True for 0, 20000 and 40000, so three empty rows lie among the others, each just a CR
        // LF.
        if (i % 20000 == 0) {
            ASSERT_EQ(AddRow(object, {"A"}, {std::nullopt}), 0);
            expected += "\r\n";
        }
    }
    ASSERT_TRUE(object.Finish());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(Read(path) == expected);
    EXPECT_EQ(fs::file_size(path), expected.size());
}

}  // namespace
