#include "utils/paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/types/text.h"
#include "tests/support/temp_root.h"

namespace {

using TestSupport::ScopedEnvironment;

// The LocalMachine key whose ActivityLogDirectory value replaces the default directory.
constexpr wchar_t kServiceCfgKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Network Service\\ServiceCFG";

// A machine root of its own, with the environment references the tests rely on pinned down.
class PathsTest : public ::testing::Test {
  protected:
    std::wstring Root() const { return Platform::Utf8ToWideLossy(root_.Path().string()); }

    // Declared first, so the root is made before the environment overrides below and destroyed
    // after them.
    TestSupport::TempMachineRoot root_;
    ScopedEnvironment programData_{"ProgramData", std::nullopt};
    // With TEMP unset, %TEMP% expands to the TMPDIR value set on the next line.
    ScopedEnvironment temp_{"TEMP", std::nullopt};
    ScopedEnvironment tmpDir_{"TMPDIR", "/scratch"};
    ScopedEnvironment own_{"NORVAK_TEST_DIR", "/opt/norvak"};
};

TEST_F(PathsTest, ExpandPathExpandsReferencesAndUsesSlashes) {
    // Variable names match whatever their case. An undefined reference stays as written, though
    // the backslash after it still becomes a slash, and a drive letter is left alone.
    const struct {
        std::wstring path;
        std::wstring expanded;
    } cases[] = {
        {L"%ProgramData%\\TesraNetworks\\Norvak\\ActivityLog",
         Root() + L"/var/lib/TesraNetworks/Norvak/ActivityLog"},
        {L"%programdata%\\x", Root() + L"/var/lib/x"},
        {L"%TEMP%\\a.csv", L"/scratch/a.csv"},
        {L"%norvak_test_dir%\\logs", L"/opt/norvak/logs"},
        {L"%NORVAK_TEST_UNDEFINED%\\x", L"%NORVAK_TEST_UNDEFINED%/x"},
        {L"/data/logs/file.csv", L"/data/logs/file.csv"},
        {L"C:\\Data\\Logs", L"C:/Data/Logs"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::ExpandPath(c.path), c.expanded) << Platform::WideToUtf8Lossy(c.path);
    }
}

TEST_F(PathsTest, ExpandPathGivesEmptyTextWhenTheResultIsTooLong) {
    const std::wstring longest(Utils::kMaxExpandedPathLength, L'a');
    EXPECT_EQ(Utils::ExpandPath(longest), longest);
    EXPECT_EQ(Utils::ExpandPath(longest + L"a"), L"");

    // The limit applies to the expanded text, not the input: this short reference grows to 2047
    // characters and fits, while one slash in front makes 2048 and gives empty text.
    ScopedEnvironment big("NORVAK_TEST_BIG", std::string(Utils::kMaxExpandedPathLength, 'b'));
    EXPECT_EQ(Utils::ExpandPath(L"%NORVAK_TEST_BIG%"), std::wstring(2047, L'b'));
    EXPECT_EQ(Utils::ExpandPath(L"/%NORVAK_TEST_BIG%"), L"");
}

TEST_F(PathsTest, SplitsTheExpandedPath) {
    // The directory keeps its trailing slash, and the extension starts at the last dot after it.
    // So the dot in /data.d/logs does not count, and .hidden is all extension with an empty base
    // name.
    const struct {
        std::wstring path;
        std::wstring directory;
        std::wstring baseName;
        std::wstring extension;
    } cases[] = {
        {L"/data/logs/ActivityLog_PowerEvents3.csv", L"/data/logs/", L"ActivityLog_PowerEvents3",
         L".csv"},
        {L"\\data\\logs\\a.b.csv", L"/data/logs/", L"a.b", L".csv"},
        {L"a.b.csv", L"", L"a.b", L".csv"},
        {L"/data.d/logs", L"/data.d/", L"logs", L""},
        {L"/data/logs/", L"/data/logs/", L"", L""},
        {L"/data/.hidden", L"/data/", L"", L".hidden"},
        {L"/data/name.", L"/data/", L"name", L"."},
        {L"%ProgramData%\\x.csv", Root() + L"/var/lib/", L"x", L".csv"},
        {L"", L"", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::WideToUtf8Lossy(c.path));
        EXPECT_EQ(Utils::GetFileDirectory(c.path), c.directory);
        EXPECT_EQ(Utils::GetFileBaseName(c.path), c.baseName);
        EXPECT_EQ(Utils::GetFileExtension(c.path), c.extension);
        EXPECT_EQ(Utils::GetFileName(c.path), c.baseName + c.extension);
    }
}

TEST_F(PathsTest, APartLongerThan259CharactersEmptiesEveryResult) {
    const std::wstring longest(259, L'n');
    // Each part may hold 259 characters, counting its punctuation: a dot and 258 letters fit as an
    // extension, and two slashes around 257 letters fit as a directory. One more in any part
    // empties all the results, including parts that would fit.
    const struct {
        std::wstring path;
        bool splits;
    } cases[] = {
        {L"/d/" + longest + L".csv", true},
        {L"/d/" + longest + L"n.csv", false},
        {L"/d/a." + std::wstring(258, L'e'), true},
        {L"/d/a." + std::wstring(259, L'e'), false},
        {L"/" + std::wstring(257, L'd') + L"/f.csv", true},
        {L"/" + std::wstring(258, L'd') + L"/f.csv", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.size());
        // The parts checked here are non-empty in each path that splits, so emptiness alone tells
        // the two outcomes apart.
        EXPECT_EQ(Utils::GetFileName(c.path).empty(), !c.splits);
        EXPECT_EQ(Utils::GetFileDirectory(c.path).empty(), !c.splits);
        EXPECT_EQ(Utils::GetFileExtension(c.path).empty(), !c.splits);
        if (!c.splits) {
            EXPECT_EQ(Utils::GetFileBaseName(c.path), L"");
        }
    }
}

Platform::Registry::Value TextValue(Platform::Registry::ValueType type, const std::wstring& text) {
    std::vector<std::uint8_t> data = Platform::WideToUtf16Le(text);
    // Adds the UTF-16 terminator, two zero bytes, so the text a is stored as 61 00 00 00.
    data.insert(data.end(), {0, 0});
    return {type, data};
}

TEST_F(PathsTest, ActivityLogFileDefaultsToTheProgramDataDirectory) {
    const std::wstring directory = Root() + L"/var/lib/TesraNetworks/Norvak/ActivityLog/";
    EXPECT_EQ(Utils::GetActivityLogFilePath(L"ActivityLog_UserInteractions.csv"),
              directory + L"ActivityLog_UserInteractions.csv");
    // An empty file name gives the directory itself, with its trailing slash.
    EXPECT_EQ(Utils::GetActivityLogFilePath(L""), directory);
}

TEST_F(PathsTest, ActivityLogDirectoryComesFromTheRegistryOnEveryCall) {
    using Platform::Registry::ValueType;
    // ASSERT_EQ needs a function returning void, and a failure leaves just this lambda, not the
    // test.
    const auto set = [](const Platform::Registry::Value& value) {
        ASSERT_EQ(Platform::Registry::SetValue(Platform::Registry::Root::LocalMachine,
                                               kServiceCfgKey, L"ActivityLogDirectory", value),
                  Platform::Error::Success);
    };
    const std::wstring defaultDirectory = Root() + L"/var/lib/TesraNetworks/Norvak/ActivityLog/";

    set(TextValue(ValueType::String, L"/srv/activity"));
    // The stored directory has no trailing slash; the separator is added when the name is joined.
    EXPECT_EQ(Utils::GetActivityLogFilePath(L"ActivityLog.db"), L"/srv/activity/ActivityLog.db");

    set(TextValue(ValueType::ExpandString, L"%ProgramData%\\Custom\\Logs"));
    EXPECT_EQ(Utils::GetActivityLogFilePath(L"ActivityLog.db"),
              Root() + L"/var/lib/Custom/Logs/ActivityLog.db");

    set({ValueType::DWord, {1, 0, 0, 0}});
    // A number is not usable as a directory, so the default returns; the directory from the
    // previous call is not remembered.
    EXPECT_EQ(Utils::GetActivityLogFilePath(L"ActivityLog.db"),
              defaultDirectory + L"ActivityLog.db");
}

void SetActivityLogDirectory(const std::wstring& text) {
    ASSERT_EQ(Platform::Registry::SetValue(Platform::Registry::Root::LocalMachine, kServiceCfgKey,
                                           L"ActivityLogDirectory",
                                           TextValue(Platform::Registry::ValueType::String, text)),
              Platform::Error::Success);
}

// Where each kind of value puts the directory: relative ones under the machine root, never the
// working directory; those whose ".." climbs out of the root (as written or once expanded)
// refused for the default; absolute ones as they are, inside the root or not.
TEST_F(PathsTest, ActivityLogDirectoryStaysUnderTheMachineRoot) {
    using Placement = Utils::ActivityLogDirectory::Placement;
    const ScopedEnvironment climbing{"NORVAK_UP", "..\\..\\.."};
    const ScopedEnvironment inside{"NORVAK_DOWN", "data\\logs"};
    const std::wstring byDefault = Root() + L"/var/lib/TesraNetworks/Norvak/ActivityLog";
    const struct {
        std::wstring text;
        Placement placement;
        std::wstring directory;
    } cases[] = {
        {L"relative\\dir", Placement::UnderRoot, Root() + L"/relative/dir"},
        {L"relative/dir/", Placement::UnderRoot, Root() + L"/relative/dir"},
        {L".\\a\\..\\b", Placement::UnderRoot, Root() + L"/b"},
        {L".", Placement::UnderRoot, Root()},
        {L"%NORVAK_DOWN%", Placement::UnderRoot, Root() + L"/data/logs"},
        {L"..\\..\\etc", Placement::Refused, byDefault},
        {L"..", Placement::Refused, byDefault},
        {L"a\\..\\..\\b", Placement::Refused, byDefault},
        {L"%NORVAK_UP%\\etc", Placement::Refused, byDefault},
        {Root() + L"/absolute", Placement::Absolute, Root() + L"/absolute"},
        {L"/srv/activity", Placement::Absolute, L"/srv/activity"},
        {L"%ProgramData%\\Custom", Placement::Absolute, Root() + L"/var/lib/Custom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::WideToUtf8Lossy(c.text));
        const Utils::ActivityLogDirectory resolved = Utils::ResolveActivityLogDirectory(c.text);
        EXPECT_EQ(resolved.placement, c.placement);
        EXPECT_EQ(resolved.path, c.directory);
        SetActivityLogDirectory(c.text);
        EXPECT_EQ(Utils::GetActivityLogFilePath(L"ActivityLog.db"),
                  c.directory + L"/ActivityLog.db");
    }
}

TEST_F(PathsTest, ARefusedActivityLogDirectoryIsToldOncePerProcess) {
    std::vector<std::pair<std::wstring, std::wstring>> told;
    Utils::OnActivityLogDirectoryRefused(
        [&](const std::wstring& text, const std::wstring& used) { told.emplace_back(text, used); });
    SetActivityLogDirectory(L"relative");
    Utils::GetActivityLogFilePath(L"ActivityLog.db");
    EXPECT_TRUE(told.empty()) << "a relative directory is no refusal";
    SetActivityLogDirectory(L"..\\..\\etc");
    for (int i = 0; i < 3; ++i)
        Utils::GetActivityLogFilePath(L"ActivityLog.db");
    SetActivityLogDirectory(L"..\\elsewhere");
    Utils::GetActivityLogFilePath(L"");
    Utils::OnActivityLogDirectoryRefused({});
    const std::vector<std::pair<std::wstring, std::wstring>> once{
        {L"..\\..\\etc", Root() + L"/var/lib/TesraNetworks/Norvak/ActivityLog"}};
    EXPECT_EQ(told, once);
}

}  // namespace
