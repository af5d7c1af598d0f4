// Hives cut short, emptied or oversized, of the machine and of the classes root: each is restored
// from its good copy like a hive that does not parse, with one entry; hives without the check line
// (as earlier builds wrote them) still read; an empty hive that lost nothing stays empty.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/registry/hive_format.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/hive_files.h"
#include "tests/support/registry_values.h"

namespace {

using namespace RegistryValues;
using HiveFiles::kRoots;
using HiveFiles::Overwrite;
using HiveFiles::RegistryEntries;
using HiveFiles::RootCase;
using HiveFiles::SetAsideCopies;
using Platform::Error;
using Registry::Root;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Cut(const std::string& text, std::size_t length) {
    return text.substr(0, length);
}

// The length of the text up to and with the last line end at or before `at`.
std::size_t LineBoundaryBefore(const std::string& text, std::size_t at) {
    return text.rfind('\n', at) + 1;
}

// The report's line as standard error shows it, without the program's prefix and the line end.
std::string ReportedLine(const std::string& message) {
    const std::string prefix = "norvak registry: ";
    if (!message.starts_with(prefix) || !message.ends_with('\n'))
        return message;
    return message.substr(prefix.size(), message.size() - prefix.size() - 1);
}

using HiveCheckTest = HiveFiles::HiveFilesTest;

struct DamageCase {
    const char* label;
    // Spoils the hive, which holds `intact`.
    std::function<void(const std::filesystem::path& hive, const std::string& intact)> spoil;
    std::string said;  // what the report says after "is damaged ("
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.label;
}

const DamageCase kDamages[] = {
    {"empty", [](const auto& hive, const auto&) { Overwrite(hive, ""); }, "it is empty"},
    {"white_space", [](const auto& hive, const auto&) { Overwrite(hive, "\n  \n\t\r\n"); },
     "it is empty"},
    {"half_at_a_line_boundary",
     [](const auto& hive, const auto& intact) {
         Overwrite(hive, Cut(intact, LineBoundaryBefore(intact, intact.size() / 2)));
     },
     "line 2: cut short: the check line counts"},
    {"half_mid_line",
     [](const auto& hive, const auto& intact) {
         Overwrite(hive, Cut(intact, LineBoundaryBefore(intact, intact.size() / 2) + 3));
     },
     "line 2: cut short: the check line counts"},
    {"all_but_the_last_line_end",
     [](const auto& hive, const auto& intact) { Overwrite(hive, Cut(intact, intact.size() - 1)); },
     "line 2: cut short: the check line counts"},
    {"header_line_only",
     [](const auto& hive, const auto& intact) {
         Overwrite(hive, Cut(intact, intact.find('\n') + 1));
     },
     "it holds no key and no check line"},
    {"within_the_check_line",
     [](const auto& hive, const auto& intact) {
         Overwrite(hive, Cut(intact, intact.find('\n') + 1 + std::string(";Contents=1").size()));
     },
     "line 2: the check line is malformed"},
    {"grown_past_its_check_line",
     [](const auto& hive, const auto& intact) {
         Overwrite(hive, intact + "\n[" + hive.stem().string() + "\\Added]\n");
     },
     "line 2: the check line counts"},
    {"a_byte_changed",
     [](const auto& hive, const auto& intact) {
         std::string changed = intact;
         const std::size_t at = changed.find("dword:0000000e");
         changed[at + 13] = 'f';
         Overwrite(hive, changed);
     },
     "line 2: the bytes after the check line do not match its crc32c"},
    // Sparse: 300 MB that take no room on the disk.
    {"oversized",
     [](const auto& hive, const auto& intact) {
         Overwrite(hive, intact);
         std::filesystem::resize_file(hive, 300u << 20);
     },
     "it is larger than 16 MB, the most a hive may hold (it holds 314572800 bytes)"},
    {"just_over_the_bound",
     [](const auto& hive, const auto& intact) {
         Overwrite(hive, intact);
         std::filesystem::resize_file(hive, (16u << 20) + 1);
     },
     "it is larger than 16 MB"},
};

class SpoiledHive : public HiveCheckTest,
                    public testing::WithParamInterface<std::tuple<RootCase, DamageCase>> {};

// The spoiled file is kept under a dated name, the good copy takes its place, and every value
// reads as before; one line on standard error and one error entry say what was found, once.
TEST_P(SpoiledHive, IsRestoredFromItsGoodCopyWithOneEntry) {
    const auto& [root, damage] = GetParam();
    WriteSettings(root);
    const std::filesystem::path hive = HiveOf(root);
    const std::string intact = ReadText(hive);
    damage.spoil(hive, intact);
    const auto spoiledSize = std::filesystem::file_size(hive);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);

    testing::internal::CaptureStderr();
    ExpectSettings(root);
    const std::string message = testing::internal::GetCapturedStderr();

    const std::string rootName = hive.stem().string();
    EXPECT_TRUE(
        Contains(message, rootName + " hive " + hive.string() + " is damaged (" + damage.said))
        << message;
    EXPECT_TRUE(Contains(message, "restored the last good copy from " + GoodCopyOf(root).string()))
        << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(ReadText(hive), intact);
    const auto setAside = SetAsideCopies(hive);
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(setAside[0]), spoiledSize);
    const auto entries = RegistryEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, Platform::EventLog::EntryType::Error);
    ASSERT_EQ(entries[0].strings.size(), 1u);
    EXPECT_EQ(entries[0].strings[0], Platform::Utf8ToWideLossy(ReportedLine(message)));
    // An oversized file is set aside unread: the memory of the process does not grow by it.
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";

    // Restored for good: a later change and reads find a sound hive and report nothing.
    testing::internal::CaptureStderr();
    ASSERT_EQ(Registry::SetValue(root.root, root.key, L"Later", DWord(1)), Error::Success);
    ExpectSettings(root);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(RegistryEntries().size(), 1u);
    EXPECT_EQ(SetAsideCopies(hive).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoiledHive,
                         testing::Combine(testing::ValuesIn(kRoots), testing::ValuesIn(kDamages)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

// What the check line is for: a hive cut at a line boundary is still valid registry text, which
// alone would read as a hive that lost its later keys.
TEST_F(HiveCheckTest, AHiveCutAtALineBoundaryParsesButFailsItsCheckLine) {
    WriteSettings(kRoots[0]);
    const std::string intact = ReadText(HiveOf(kRoots[0]));
    const std::string half = Cut(intact, LineBoundaryBefore(intact, intact.size() / 2));
    using namespace Platform::Registry::detail;
    std::vector<KeySection> sections;
    ParseFailure failure;
    EXPECT_TRUE(ParseRegistryText(half, {kHiveHeader}, sections, failure)) << failure.Describe();
    Hive hive;
    HiveCheck check = HiveCheck::Absent;
    EXPECT_FALSE(ParseHiveText(half, Root::LocalMachine, hive, check, failure));
    EXPECT_TRUE(ParseHiveText(intact, Root::LocalMachine, hive, check, failure))
        << failure.Describe();
    EXPECT_EQ(check, HiveCheck::Matched);
}

// Hives of earlier builds, and hives an operator wrote without the check line, read as they are;
// the next change writes the check line.
TEST_F(HiveCheckTest, AHiveWithoutTheCheckLineReadsAsBefore) {
    const RootCase& root = kRoots[0];
    WriteSettings(root);
    const std::string intact = ReadText(HiveOf(root));
    const std::size_t checkLine = intact.find('\n') + 1;
    ASSERT_TRUE(intact.substr(checkLine).starts_with(";Contents=")) << intact;
    const std::string earlier =
        intact.substr(0, checkLine) + intact.substr(intact.find('\n', checkLine) + 1);
    Overwrite(HiveOf(root), earlier);

    testing::internal::CaptureStderr();
    ExpectSettings(root);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadText(HiveOf(root)), earlier);
    EXPECT_TRUE(RegistryEntries().empty());

    ASSERT_EQ(Registry::SetValue(root.root, root.key, L"Later", DWord(1)), Error::Success);
    const std::string rewritten = ReadText(HiveOf(root));
    EXPECT_TRUE(rewritten.substr(checkLine).starts_with(";Contents=")) << rewritten;
    ExpectSettings(root);
}

struct NothingLostCase {
    const char* label;
    std::function<void(const std::filesystem::path& goodCopy)> make;
};

const NothingLostCase kNothingLost[] = {
    {"no_good_copy", [](const auto&) {}},
    {"empty_good_copy", [](const auto& copy) { Overwrite(copy, ""); }},
    {"good_copy_without_keys",
     [](const auto&) {
         ASSERT_EQ(Registry::CreateKey(Root::LocalMachine, L"SOFTWARE"), Error::Success);
         ASSERT_EQ(Registry::DeleteKey(Root::LocalMachine, L"SOFTWARE"), Error::Success);
     }},
};

class EmptyHive : public HiveCheckTest, public testing::WithParamInterface<NothingLostCase> {};

// An empty hive file whose good copy holds nothing is an empty hive, as a new machine's: no
// report, nothing set aside, and the first change starts the hive.
TEST_P(EmptyHive, ThatLostNothingReadsAsEmpty) {
    const std::filesystem::path hive = HiveOf(kRoots[0]);
    std::filesystem::create_directories(Directory());
    GetParam().make(GoodCopyOf(kRoots[0]));
    Overwrite(hive, "");

    testing::internal::CaptureStderr();
    std::vector<std::wstring> subkeys;
    EXPECT_EQ(Registry::ListSubkeys(Root::LocalMachine, L"", subkeys), Error::Success);
    EXPECT_TRUE(subkeys.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(RegistryEntries().empty());
    EXPECT_TRUE(SetAsideCopies(hive).empty());
    EXPECT_EQ(ReadText(hive), "");

    WriteSettings(kRoots[0]);
    ExpectSettings(kRoots[0]);
}

INSTANTIATE_TEST_SUITE_P(Copies, EmptyHive, testing::ValuesIn(kNothingLost),
                         [](const auto& info) { return std::string(info.param.label); });

// An empty hive beside a good copy that is damaged itself has lost what cannot be had back: it
// says so once and reads as empty.
TEST_F(HiveCheckTest, AnEmptyHiveBesideADamagedGoodCopyIsReported) {
    const RootCase& root = kRoots[0];
    WriteSettings(root);
    const std::string intact = ReadText(HiveOf(root));
    Overwrite(GoodCopyOf(root), Cut(intact, LineBoundaryBefore(intact, intact.size() / 2)));
    Overwrite(HiveOf(root), "");

    testing::internal::CaptureStderr();
    EXPECT_EQ(Registry::OpenKey(root.root, root.key), Error::FileNotFound);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(message, "is damaged (it is empty) and no good copy exists")) << message;
    EXPECT_EQ(RegistryEntries().size(), 1u);
    EXPECT_EQ(SetAsideCopies(HiveOf(root)).size(), 1u);
}

// A good copy cut short is no copy to restore from, and a cut hive is never written into the
// good copy: the change after a restore keeps every value.
TEST_F(HiveCheckTest, OnlyIntactHivesBecomeOrComeFromTheGoodCopy) {
    const RootCase& root = kRoots[0];
    WriteSettings(root);
    const std::string intact = ReadText(HiveOf(root));
    const std::string half = Cut(intact, LineBoundaryBefore(intact, intact.size() / 2));

    Overwrite(HiveOf(root), half);
    testing::internal::CaptureStderr();
    ASSERT_EQ(Registry::SetValue(root.root, root.key, L"Later", DWord(1)), Error::Success);
    testing::internal::GetCapturedStderr();
    ExpectSettings(root);
    EXPECT_EQ(ReadText(GoodCopyOf(root)), ReadText(HiveOf(root)));
    EXPECT_TRUE(Contains(ReadText(GoodCopyOf(root)), "MachineGUID"));

    Overwrite(GoodCopyOf(root), half);
    Overwrite(HiveOf(root), "garbage");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Registry::OpenKey(root.root, root.key), Error::FileNotFound);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(message, "no good copy exists")) << message;
}

// Which files the registry writes into, and with which permission bits, as the bytes go in.
}  // namespace
