/*
 * Checks the parser of a line-based text resource and the function that loads it from a section of
 * an ELF file. A resource is a fixed header line followed by lines of a path, an equals sign and a
 * value; one path holds the translation table and others hold strings. Parsing is all or nothing:
 * a malformed line yields no resource at all. The later tests wrap the same text in an ELF image,
 * so they cover the section reader and the parser together.
 */
#include "platform/version/version_resource.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/elf_file.h"
#include "tests/support/temp_root.h"

namespace Platform::Version {
namespace {

// The line end belongs to the header; without it even this first line is refused.
constexpr const char* kHeader = "NorvakVersionResource 1\n";

TEST(VersionResource, ReadsTableAndStrings) {
    // The table is a run of hexadecimal numbers taken in pairs of language and code page, in
    // either letter case. In the last line only the first '=' separates path from value.
    const auto resource =
        VersionResource::Parse(std::string(kHeader) +
                               "\\VarFileInfo\\Translation=0409 04B0 0407 04e4\n"
                               "\\StringFileInfo\\040904B0\\ProductVersion=1.2.3.4\n"
                               "\\StringFileInfo\\040704E4\\ProductName=Dienst = Überwachung\n");
    ASSERT_TRUE(resource);
    ASSERT_TRUE(resource->TranslationTable());
    EXPECT_EQ(*resource->TranslationTable(),
              (std::vector<LanguageCodePage>{{0x0409, 0x04B0}, {0x0407, 0x04E4}}));
    EXPECT_EQ(resource->FindString(L"\\StringFileInfo\\040904B0\\ProductVersion"), L"1.2.3.4");
    // Paths match without regard to letter case; the value keeps its '=' and its letters.
    EXPECT_EQ(resource->FindString(L"\\stringfileinfo\\040704e4\\productname"),
              L"Dienst = Überwachung");
    // ProductName exists, but under the other language, and the lookup does not fall back to it.
    EXPECT_EQ(resource->FindString(L"\\StringFileInfo\\040904B0\\ProductName"), std::nullopt);
    // The table is reachable only through its own accessor, not as a string.
    EXPECT_EQ(resource->FindString(L"\\VarFileInfo\\Translation"), std::nullopt);
}

TEST(VersionResource, TableIsOptionalAndFirstLineOfAPathCounts) {
    // The first two paths differ only in letter case and so are the same path; the later line is
    // ignored. The seven NUL bytes stand for padding after the text, which must not spoil the
    // parse.
    const auto resource = VersionResource::Parse(std::string(kHeader) +
                                                 "\\StringFileInfo\\040904b0\\Key=first\n"
                                                 "\\StringFileInfo\\040904B0\\KEY=second\n"
                                                 "\\StringFileInfo\\040904b0\\Empty=\n" +
                                                 std::string(7, '\0'));
    ASSERT_TRUE(resource);
    EXPECT_FALSE(resource->TranslationTable());
    EXPECT_EQ(resource->FindString(L"\\StringFileInfo\\040904b0\\Key"), L"first");
    // A present but empty value is distinct from a missing one, which gives nullopt.
    EXPECT_EQ(resource->FindString(L"\\StringFileInfo\\040904b0\\Empty"), L"");
}

TEST(VersionResource, EmptyTableIsATable) {
    const auto resource =
        VersionResource::Parse(std::string(kHeader) + "\\VarFileInfo\\Translation=\n");
    ASSERT_TRUE(resource);
    // A table line without numbers still counts as a table, so the caller can tell it from an
    // absent one.
    ASSERT_TRUE(resource->TranslationTable());
    EXPECT_TRUE(resource->TranslationTable()->empty());
}

class MalformedVersionResource : public testing::TestWithParam<std::string> {};

TEST_P(MalformedVersionResource, IsNoResource) {
    EXPECT_FALSE(VersionResource::Parse(GetParam()));
}

// The rows fail for, in order: no text, padding alone, another header number, header letter case,
// a missing line end twice, no '=', no leading backslash, half a pair, a three-digit number, a
// digit that is not hexadecimal, and a value that is not UTF-8, since 0x28 cannot follow 0xC3.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedVersionResource,
    testing::Values(std::string(), std::string(20, '\0'), "NorvakVersionResource 2\n",
                    "norvakversionresource 1\n", "NorvakVersionResource 1",
                    std::string(kHeader) + "\\StringFileInfo\\040904B0\\Key=no line end",
                    std::string(kHeader) + "\\StringFileInfo\\040904B0\\Key\n",
                    std::string(kHeader) + "StringFileInfo\\040904B0\\Key=1\n",
                    std::string(kHeader) + "\\VarFileInfo\\Translation=0409\n",
                    std::string(kHeader) + "\\VarFileInfo\\Translation=0409 4B0\n",
                    std::string(kHeader) + "\\VarFileInfo\\Translation=0409 04G0\n",
                    std::string(kHeader) + "\\StringFileInfo\\040904B0\\Key=\xC3\x28\n"));

TEST(VersionResource, ReadsTheSectionOfAnElfFile) {
    TestSupport::TempMachineRoot root;
    const auto path = root.Path() / "with.elf";
    const std::string resource =
        std::string(kHeader) + "\\StringFileInfo\\040904B0\\ProductVersion=9.8\n" + '\0';
    TestSupport::WriteBinaryFile(path,
                                 TestSupport::MakeElfImage({{".norvak_version", resource}}).bytes);
    const auto read = ReadVersionResource(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->FindString(L"\\StringFileInfo\\040904B0\\ProductVersion"), L"9.8");

    // The same file is rewritten with a good resource under another section name, then with the
    // right name around text that does not parse. Both give nothing.
    TestSupport::WriteBinaryFile(path, TestSupport::MakeElfImage({{".other", resource}}).bytes);
    EXPECT_FALSE(ReadVersionResource(path));
    TestSupport::WriteBinaryFile(
        path, TestSupport::MakeElfImage({{".norvak_version", "not a resource\n"}}).bytes);
    EXPECT_FALSE(ReadVersionResource(path));
}

TEST(VersionResource, TestProgramCarriesNone) {
    // This path is the Linux link to the running executable, so a real linked program is read here
    // instead of a built image.
    EXPECT_FALSE(ReadVersionResource("/proc/self/exe"));
}

}  // namespace
}  // namespace Platform::Version
