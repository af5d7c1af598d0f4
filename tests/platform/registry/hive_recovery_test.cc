// Hives that cannot be read as they are: a damaged hive restored from its good copy or, without
// one, read as empty; files that cannot be a hive refused with their reason; and writes that
// fail at each system call leaving the hive as it was. Hives cut short, emptied or oversized are
// in hive_check_test.cc.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/hive_files.h"
#include "tests/support/file_faults.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace {

using namespace RegistryValues;
using HiveFiles::Overwrite;
using HiveFiles::RegistryEntries;
using Platform::Error;
using Registry::Root;
using TestSupport::FileFaults;

const std::wstring kKey = L"SOFTWARE\\TesraNetworks";
const std::wstring kGuid = L"{6B29FC40-CA47-1067-B31D-00DD010662DA}";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class HiveTest : public testing::Test {
  protected:
    std::filesystem::path Directory() const { return RegistryDirectory(root_.Path()); }
    std::filesystem::path Hive() const { return Directory() / "HKEY_LOCAL_MACHINE.reg"; }
    std::filesystem::path GoodCopy() const { return Directory() / "HKEY_LOCAL_MACHINE.reg.good"; }

    // A hive as the service leaves it: a switch and the machine's identity.
    void WriteSettings() {
        ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"DataCollection", DWord(14)),
                  Error::Success);
        ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"MachineGUID", Text(kGuid)),
                  Error::Success);
    }

    void ExpectSettings() {
        Registry::Value value;
        ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"DataCollection", value),
                  Error::Success);
        EXPECT_EQ(value, DWord(14));
        ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"MachineGUID", value),
                  Error::Success);
        EXPECT_EQ(value, Text(kGuid));
    }

    std::vector<std::filesystem::path> SetAside() const {
        return HiveFiles::SetAsideCopies(Hive());
    }

    TestSupport::TempMachineRoot root_;
};

struct DamageCase {
    const char* label;
    std::string text;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.label;
}

class DamagedHive : public HiveTest, public testing::WithParamInterface<DamageCase> {};

// The damaged file is kept under a dated name, the good copy takes its place, and the values
// read as before; one line on standard error and one error entry say so, and only once.
TEST_P(DamagedHive, IsRestoredFromTheGoodCopy) {
    WriteSettings();
    const std::string good = ReadText(Hive());
    Overwrite(Hive(), GetParam().text);

    testing::internal::CaptureStderr();
    ExpectSettings();
    const std::string message = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(Contains(message, "HKEY_LOCAL_MACHINE hive " + Hive().string() + " is damaged"))
        << message;
    EXPECT_TRUE(Contains(message, "restored the last good copy")) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(ReadText(Hive()), good);
    const auto setAside = SetAside();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(ReadText(setAside[0]), GetParam().text);
    const auto entries = RegistryEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, Platform::EventLog::EntryType::Error);
    ASSERT_EQ(entries[0].strings.size(), 1u);
    EXPECT_NE(entries[0].strings[0].find(L"is damaged"), std::wstring::npos);

    // Restored for good: later reads and writes find a sound hive and report nothing.
    testing::internal::CaptureStderr();
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"Later", DWord(1)), Error::Success);
    ExpectSettings();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(RegistryEntries().size(), 1u);
    EXPECT_EQ(SetAside().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedHive,
    testing::Values(
        DamageCase{"garbage", "\x01\x02 not a hive at all"},
        DamageCase{"export_header", "Norvak Registry Export 1\n[HKEY_LOCAL_MACHINE\\A]\n"},
        DamageCase{"truncated_value",
                   "Norvak Registry Hive 1\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:0000"
                   "000e0\n"},
        DamageCase{"broken_continuation",
                   "Norvak Registry Hive 1\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,\\\n"},
        DamageCase{"other_root", "Norvak Registry Hive 1\n[HKEY_CLASSES_ROOT\\A]\n"}),
    [](const auto& info) { return std::string(info.param.label); });

struct NoGoodCopyCase {
    const char* label;
    std::function<void(const std::filesystem::path& goodCopy)> spoil;
};

void PrintTo(const NoGoodCopyCase& c, std::ostream* out) {
    *out << c.label;
}

class DamagedHiveWithoutGoodCopy : public HiveTest,
                                   public testing::WithParamInterface<NoGoodCopyCase> {};

// Without a copy that parses the hive is moved aside and reads as empty, as it did before there
// were copies; the next write starts a sound hive.
TEST_P(DamagedHiveWithoutGoodCopy, IsSetAsideAndReadsAsEmpty) {
    WriteSettings();
    GetParam().spoil(GoodCopy());
    Overwrite(Hive(), "garbage");

    testing::internal::CaptureStderr();
    const Error opened = Registry::OpenKey(Root::LocalMachine, kKey);
    const std::string message = testing::internal::GetCapturedStderr();

    EXPECT_EQ(opened, Error::FileNotFound);
    EXPECT_TRUE(Contains(message, "is damaged")) << message;
    EXPECT_TRUE(Contains(message, "no good copy exists")) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_FALSE(std::filesystem::exists(Hive()));
    const auto setAside = SetAside();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(ReadText(setAside[0]), "garbage");
    EXPECT_EQ(RegistryEntries().size(), 1u);

    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"w", DWord(2)), Error::Success);
    std::vector<Registry::NamedValue> values;
    ASSERT_EQ(Registry::ListValues(Root::LocalMachine, kKey, values), Error::Success);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, L"w");
}

INSTANTIATE_TEST_SUITE_P(
    Copies, DamagedHiveWithoutGoodCopy,
    testing::Values(
        NoGoodCopyCase{"missing", [](const auto& copy) { std::filesystem::remove(copy); }},
        NoGoodCopyCase{"damaged_too",
                       [](const auto& copy) { std::ofstream(copy, std::ios::trunc) << "junk"; }}),
    [](const auto& info) { return std::string(info.param.label); });

// Readers that find the damage at once recover it once: the first under the lock restores, the
// others then read the restored hive.
TEST_F(HiveTest, ConcurrentReadersRestoreOnce) {
    WriteSettings();
    Overwrite(Hive(), "garbage");
    testing::internal::CaptureStderr();
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([] {
            Registry::Value value;
            EXPECT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"DataCollection", value),
                      Error::Success);
            EXPECT_EQ(value, DWord(14));
        });
    for (auto& reader : readers)
        reader.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(RegistryEntries().size(), 1u);
    EXPECT_EQ(SetAside().size(), 1u);
}

// A reader that cannot put the good copy in place still reads it; the next reader restores.
TEST_F(HiveTest, AReaderThatCannotRestoreReadsTheGoodCopy) {
    WriteSettings();
    Overwrite(Hive(), "garbage");
    testing::internal::CaptureStderr();
    Registry::Value value;
    {
        const auto faults = FileFaults::FailNth(FileFaults::Call::Rename, 1, EIO);
        ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"DataCollection", value),
                  Error::Success);
    }
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, DWord(14));
    EXPECT_TRUE(Contains(message, "could not be put in its place")) << message;
    EXPECT_EQ(ReadText(Hive()), "garbage");

    testing::internal::CaptureStderr();
    ExpectSettings();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadText(Hive()), ReadText(GoodCopy()));
}

struct RefusalCase {
    const char* label;
    std::function<void(const std::filesystem::path& hive)> make;
    std::string reason;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.label;
}

class RefusedHive : public HiveTest, public testing::WithParamInterface<RefusalCase> {};

// What cannot be a hive is neither read nor set aside nor overwritten: reads and writes fail and
// say what is wrong with the file.
TEST_P(RefusedHive, FailsWithItsReasonAndStaysInPlace) {
    WriteSettings();
    std::filesystem::remove(Hive());
    GetParam().make(Hive());
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);

    testing::internal::CaptureStderr();
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, kKey), Error::InvalidData);
    const std::string readProblem = Registry::LastHiveProblem();
    EXPECT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", DWord(1)), Error::InvalidData);
    const std::string writeProblem = Registry::LastHiveProblem();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const std::string expected =
        "HKEY_LOCAL_MACHINE hive " + Hive().string() + " " + GetParam().reason;
    EXPECT_TRUE(readProblem.starts_with(expected)) << readProblem;
    EXPECT_TRUE(writeProblem.starts_with(expected)) << writeProblem;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(Hive())));
    EXPECT_TRUE(SetAside().empty());
    EXPECT_TRUE(RegistryEntries().empty());
    // Refused unread: the memory of the process does not grow by anything like the file.
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";

    // Once the file is gone the registry works again, and the problem is cleared.
    std::filesystem::remove(Hive());
    EXPECT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", DWord(1)), Error::Success);
    EXPECT_EQ(Registry::LastHiveProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedHive,
    testing::Values(
        RefusalCase{"directory", [](const auto& hive) { std::filesystem::create_directory(hive); },
                    "is a directory"},
        RefusalCase{"pipe", [](const auto& hive) { ASSERT_EQ(::mkfifo(hive.c_str(), 0644), 0); },
                    "is not a regular file"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HiveTest, AChangeThatWouldOutgrowTheBoundIsNotMade) {
    WriteSettings();
    const std::string before = ReadText(Hive());
    // Written as hex, three characters a byte: well past 16 MB.
    const Registry::Value huge =
        Raw(Registry::ValueType::Binary, std::vector<std::uint8_t>(6u << 20, 0xab));
    EXPECT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"Huge", huge), Error::DiskFull);
    EXPECT_TRUE(Contains(Registry::LastHiveProblem(), "would grow larger than 16 MB"))
        << Registry::LastHiveProblem();
    EXPECT_EQ(ReadText(Hive()), before);
    ExpectSettings();
}

TEST_F(HiveTest, AHiveJustUnderTheBoundIsRead) {
    WriteSettings();
    const Registry::Value large =
        Raw(Registry::ValueType::Binary, std::vector<std::uint8_t>(5u << 20, 0xab));
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"Large", large), Error::Success);
    Registry::Value value;
    ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"Large", value), Error::Success);
    EXPECT_EQ(value, large);
}

// Every system call of a write, failed in turn: the change is reported as failed and the hive
// still holds the earlier value (only a failed sync of the directory comes after the new hive is
// in place, and says so); the next write succeeds.
TEST_F(HiveTest, EachFailedCallOfAWriteKeepsTheEarlierHive) {
    WriteSettings();
    std::uint32_t next = 100;
    for (const auto call :
         {FileFaults::Call::Write, FileFaults::Call::Fsync, FileFaults::Call::Rename}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("call " + std::to_string(static_cast<int>(call)) + " #" +
                         std::to_string(nth));
            const std::string before = ReadText(Hive());
            Error error = Error::Success;
            std::string problem;
            bool reached = false;
            {
                const auto faults = FileFaults::FailNth(call, nth, EIO);
                error = Registry::SetValue(Root::LocalMachine, kKey, L"Counter", DWord(++next));
                problem = Registry::LastHiveProblem();
                reached = faults->Count(call) >= nth;
            }
            if (!reached) {
                EXPECT_EQ(error, Error::Success) << problem;
                EXPECT_GE(nth, 2) << "a write makes at least one such call";
                break;
            }
            EXPECT_NE(error, Error::Success);
            EXPECT_TRUE(problem.starts_with("HKEY_LOCAL_MACHINE hive " + Hive().string()))
                << problem;
            Registry::Value now;
            Registry::QueryValue(Root::LocalMachine, kKey, L"Counter", now);
            if (now == DWord(next)) {
                EXPECT_EQ(call, FileFaults::Call::Fsync);
                EXPECT_TRUE(Contains(problem, "may not survive a crash")) << problem;
            } else {
                EXPECT_EQ(ReadText(Hive()), before);
            }
            ExpectSettings();

            ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"Counter", DWord(++next)),
                      Error::Success);
            ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"Counter", now),
                      Error::Success);
            EXPECT_EQ(now, DWord(next));
        }
    }
    EXPECT_TRUE(std::none_of(
        std::filesystem::directory_iterator(Directory()), std::filesystem::directory_iterator(),
        [](const auto& entry) {
            const std::string name = entry.path().filename().string();
            return name != "HKEY_LOCAL_MACHINE.reg" && name != "HKEY_LOCAL_MACHINE.reg.good" &&
                   name != "HKEY_LOCAL_MACHINE.reg.lock";
        }))
        << "a failed write leaves no new file behind";
}

TEST_F(HiveTest, AFullDiskIsSaidSo) {
    WriteSettings();
    const std::string before = ReadText(Hive());
    {
        const auto faults = FileFaults::SpaceFor(10);
        EXPECT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", DWord(1)), Error::DiskFull);
    }
    EXPECT_TRUE(Contains(Registry::LastHiveProblem(), "the disk is full"))
        << Registry::LastHiveProblem();
    EXPECT_EQ(ReadText(Hive()), before);
}

// The good copy follows every write, so a restore brings back the latest change.
TEST_F(HiveTest, TheGoodCopyHoldsTheLatestChange) {
    WriteSettings();
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"DataCollection", DWord(6)),
              Error::Success);
    ASSERT_EQ(Registry::DeleteValue(Root::LocalMachine, kKey, L"MachineGUID"), Error::Success);
    EXPECT_EQ(ReadText(GoodCopy()), ReadText(Hive()));
    Overwrite(Hive(), "garbage");
    testing::internal::CaptureStderr();
    Registry::Value value;
    ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"DataCollection", value),
              Error::Success);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, DWord(6));
    EXPECT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"MachineGUID", value),
              Error::FileNotFound);
}

}  // namespace
