#include "utils/csv_file_object.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types/text.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

// One result row as sqlite3_exec hands it over; an empty optional is a NULL value.
void AddRow(Utils::CSVFileObject& object, const std::vector<std::string>& names,
            const std::vector<std::optional<std::string>>& values) {
    std::vector<char*> nameArgs;
    std::vector<char*> valueArgs;
    std::vector<std::string> nameCopies(names);
    std::vector<std::optional<std::string>> valueCopies(values);
    for (auto& name : nameCopies)
        nameArgs.push_back(name.data());
    for (auto& value : valueCopies)
        valueArgs.push_back(value ? value->data() : nullptr);
    EXPECT_EQ(Utils::CSVFileObject::AddQueryRow(&object, static_cast<int>(names.size()),
                                                valueArgs.data(), nameArgs.data()),
              0);
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring Text(const fs::path& path) {
    return Platform::Utf8ToWideLossy(path.string());
}

struct CellCase {
    const char* what;
    std::optional<std::string> value;
    bool quoted;
    std::string expected;
};

TEST(CSVFileObjectTest, CellsAreCleanedAndQuotedByColumn) {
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
    };
    for (const auto& c : cases) {
        const std::vector<std::wstring> quoted =
            c.quoted ? std::vector<std::wstring>{L"Cell"} : std::vector<std::wstring>{};
        Utils::CSVFileObject object(quoted);
        AddRow(object, {"Cell"}, {c.value});
        ASSERT_EQ(object.Rows().size(), 1u) << c.what;
        EXPECT_EQ(object.Rows()[0], c.expected) << c.what;
        EXPECT_EQ(object.Header(), "Cell") << c.what;
    }
}

TEST(CSVFileObjectTest, HeaderComesFromTheFirstRowWithCommasReplaced) {
    Utils::CSVFileObject object({L"GUID", L"Name"});
    AddRow(object, {"GUID", "a,b", "Name"}, {"{1}", "3", "x"});
    AddRow(object, {"Other", "c", "d"}, {"{2}", "4", "y"});
    EXPECT_EQ(object.Header(), "GUID, a_b, Name");
    ASSERT_EQ(object.Rows().size(), 2u);
    EXPECT_EQ(object.Rows()[0], "'{1}', 3, 'x'");
    // The names of later rows do not change the header; their quoting follows their own names.
    EXPECT_EQ(object.Rows()[1], "{2}, 4, y");
}

TEST(CSVFileObjectTest, QuotedNamesMatchExactly) {
    Utils::CSVFileObject object({L"Name", L"Zeit\u00E4"});
    AddRow(object, {"name", "Name", "Zeit\xC3\xA4", "NAME"}, {"a", "b", "c", "d"});
    EXPECT_EQ(object.Rows()[0], "a, 'b', 'c', d");
}

TEST(CSVFileObjectTest, NullsLeaveSeparatorsNextToEachOther) {
    Utils::CSVFileObject object({L"A"});
    AddRow(object, {"A", "B", "C"}, {std::nullopt, std::nullopt, "x"});
    EXPECT_EQ(object.Rows()[0], "'', , x");
    EXPECT_EQ(object.GetUTF8Size(), std::string("A, B, C").size() + 7);
}

TEST(CSVFileObjectTest, NullObjectIsIgnoredAndANewObjectIsEmpty) {
    char name[] = "A";
    char* names[] = {name};
    char* values[] = {name};
    EXPECT_EQ(Utils::CSVFileObject::AddQueryRow(nullptr, 1, values, names), 0);

    Utils::CSVFileObject object({L"A"});
    EXPECT_TRUE(object.IsEmpty());
    EXPECT_EQ(object.Header(), "");
    EXPECT_EQ(object.GetUTF8Size(), 0u);
    object.AddQueryRow(1, values, names);
    EXPECT_FALSE(object.IsEmpty());
}

class CSVFileSaveTest : public ::testing::Test {
  protected:
    fs::path File(const std::string& name) const { return root_.Path() / name; }

    TestSupport::TempMachineRoot root_;
};

TEST_F(CSVFileSaveTest, WritesHeaderAndRowsEachWithCrLfAndNoByteOrderMark) {
    auto object = std::make_shared<Utils::CSVFileObject>(std::vector<std::wstring>{L"Name"});
    AddRow(*object, {"Name", "Count"}, {"caf\xC3\xA9", "1"});
    AddRow(*object, {"Name", "Count"}, {"\xF0\x9F\x98\x80", std::nullopt});
    const std::string expected =
        "Name, Count\r\n"
        "'caf\xC3\xA9', 1\r\n"
        "'\xF0\x9F\x98\x80', \r\n";

    const fs::path path = File("ActivityLog_UserInteractions.csv");
    ASSERT_TRUE(Utils::SaveCSVFileObjectToFileAsUTF8(object, Text(path)));
    EXPECT_EQ(Read(path), expected);
    EXPECT_EQ(fs::file_size(path), object->GetUTF8Size() + 6);
}

TEST_F(CSVFileSaveTest, ReplacesTheWholeOfAnExistingFile) {
    const fs::path path = File("out.csv");
    std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
    auto object = std::make_shared<Utils::CSVFileObject>(std::vector<std::wstring>{});
    AddRow(*object, {"A"}, {"1"});
    ASSERT_TRUE(Utils::SaveCSVFileObjectToFileAsUTF8(object, Text(path)));
    EXPECT_EQ(Read(path), "A\r\n1\r\n");
}

TEST_F(CSVFileSaveTest, ExpandsEnvironmentReferencesInThePath) {
    auto object = std::make_shared<Utils::CSVFileObject>(std::vector<std::wstring>{});
    AddRow(*object, {"A"}, {"1"});
    const TestSupport::ScopedEnvironment directory("NORVAK_CSV_TEST_DIR", root_.Path().string());
    ASSERT_TRUE(Utils::SaveCSVFileObjectToFileAsUTF8(object, L"%NORVAK_CSV_TEST_DIR%\\e.csv"));
    EXPECT_EQ(Read(File("e.csv")), "A\r\n1\r\n");
}

TEST_F(CSVFileSaveTest, AnEmptyObjectSavesAnEmptyHeaderLine) {
    auto object = std::make_shared<Utils::CSVFileObject>(std::vector<std::wstring>{});
    const fs::path path = File("empty.csv");
    ASSERT_TRUE(Utils::SaveCSVFileObjectToFileAsUTF8(object, Text(path)));
    EXPECT_EQ(Read(path), "\r\n");
}

TEST_F(CSVFileSaveTest, FailsWithoutWritingAnything) {
    auto object = std::make_shared<Utils::CSVFileObject>(std::vector<std::wstring>{});
    AddRow(*object, {"A"}, {"1"});
    fs::create_directories(File("folder"));
    EXPECT_FALSE(Utils::SaveCSVFileObjectToFileAsUTF8(nullptr, Text(File("null.csv"))));
    EXPECT_FALSE(fs::exists(File("null.csv")));
    EXPECT_FALSE(Utils::SaveCSVFileObjectToFileAsUTF8(object, L""));
    EXPECT_FALSE(Utils::SaveCSVFileObjectToFileAsUTF8(object, Text(File("missing/x.csv"))));
    EXPECT_FALSE(fs::exists(File("missing")));
    EXPECT_FALSE(Utils::SaveCSVFileObjectToFileAsUTF8(object, Text(File("folder"))));
}

// Lines are kept in large blocks; rows that fill several blocks, a row larger than a block and
// empty rows must all come back in order.
TEST_F(CSVFileSaveTest, KeepsEveryRowAcrossStorageBlocks) {
    auto object = std::make_shared<Utils::CSVFileObject>(std::vector<std::wstring>{});
    std::string expected = "A\r\n";
    const std::string big(3u << 20, 'b');
    for (int i = 0; i < 60000; ++i) {
        const std::string value = i == 30000 ? big : std::to_string(i) + std::string(40, 'v');
        AddRow(*object, {"A"}, {value});
        expected += value + "\r\n";
        if (i % 20000 == 0) {
            AddRow(*object, {"A"}, {std::nullopt});
            expected += "\r\n";
        }
    }
    const fs::path path = File("big.csv");
    ASSERT_TRUE(Utils::SaveCSVFileObjectToFileAsUTF8(object, Text(path)));
    EXPECT_TRUE(Read(path) == expected);
    EXPECT_EQ(fs::file_size(path), expected.size());
}

}  // namespace
