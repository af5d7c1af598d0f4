// Damaged and unusable hives under the running service and before a start: garbage written over
// the hives, hives emptied, cut short or grown past the bound are restored from their good copies,
// so the service starts registered, the switches, the settings and the machine's identity survive
// and a later switch change still takes effect; a directory in a hive's place is named in a clear
// message.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "tests/support/child_process.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::ProcessResult;
using TestSupport::RunProcess;

using TestSupport::kProductKey;
using TestSupport::kServiceCfgKey;
const std::set<std::string> kIntelligenceOnly{"IntelligenceEvents_Activity"};
const std::set<std::string>& kAllCollections = TestSupport::kAllSessions;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class HiveDamage : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-RegServer"}).exitCode,
                  0);
        Reg({"set", kProductKey, "DataCollection", "REG_DWORD", "14"});
        Reg({"set", kServiceCfgKey, "DataUploading", "REG_DWORD", "0"});
    }

    void TearDown() override {
        if (service_)
            StopService();
    }

    std::filesystem::path Hive(const std::string& root) const {
        return root_.Path() / "var/lib/norvak/registry" / (root + ".reg");
    }
    std::filesystem::path Machine() const { return Hive("HKEY_LOCAL_MACHINE"); }
    std::filesystem::path Classes() const { return Hive("HKEY_CLASSES_ROOT"); }

    static ProcessResult Reg(const std::vector<std::string>& args) {
        std::vector<std::string> command{"reg"};
        command.insert(command.end(), args.begin(), args.end());
        return RunProcess(BinaryPath("norvakctl"), command);
    }

    static std::string Get(const std::string& key, const std::string& name) {
        const auto got = Reg({"get", key, name});
        EXPECT_EQ(got.exitCode, 0) << got.err;
        return got.out;
    }

    static std::set<std::string> Sessions() { return TestSupport::ProcessModeService::Sessions(); }

    // Waits until exactly these sessions run; with a value, writes DataCollection meanwhile.
    static bool WaitForSessions(const std::set<std::string>& expected,
                                const std::string& collectionValue = "") {
        return collectionValue.empty()
                   ? TestSupport::ProcessModeService::WaitForSessions(expected)
                   : TestSupport::ProcessModeService::SwitchCollections(collectionValue, expected);
    }

    void StartService() {
        service_ = std::make_unique<ChildProcess>(BinaryPath("norvaknetworktrackingservice"),
                                                  std::vector<std::string>{});
        ASSERT_TRUE(service_->WaitForSignalBlocked(SIGINT, 30s)) << service_->Err();
    }

    // The result of a stop in order, which must succeed.
    ProcessResult StopService() {
        service_->Signal(SIGINT);
        const auto result = service_->Wait(60s);
        service_.reset();
        EXPECT_TRUE(result.has_value()) << "the service did not stop";
        if (!result)
            return {};
        EXPECT_EQ(result->exitCode, 0) << result->err;
        return *result;
    }

    // A start that must end on its own at once.
    static ProcessResult FailedStart() {
        ChildProcess service(BinaryPath("norvaknetworktrackingservice"), {});
        const auto result = service.Wait(30s);
        EXPECT_TRUE(result.has_value()) << "the service kept running";
        return result.value_or(ProcessResult{});
    }

    static void Garble(const std::filesystem::path& hive) {
        std::ofstream(hive, std::ios::trunc | std::ios::binary) << "\x01\x02 garbage, not a hive";
    }

    // The registry's own event-log entries about the hive, and those that say it was restored.
    static std::size_t HiveEntries(const std::filesystem::path& hive, const std::wstring& said) {
        std::size_t count = 0;
        for (const auto& entry : Platform::EventLog::ReadEntries()) {
            if (entry.source == L"Norvak Registry" && !entry.strings.empty() &&
                entry.strings[0].find(hive.wstring() + L" ") != std::wstring::npos &&
                entry.strings[0].find(said) != std::wstring::npos)
                ++count;
        }
        return count;
    }
    static std::size_t RestoreEntries(const std::filesystem::path& hive) {
        return HiveEntries(hive, L"restored the last good copy");
    }

    // The service's machine identity, once its start-up has written it.
    std::string MachineGuid() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto got = Reg({"get", kProductKey, "MachineGUID"});
            if (got.exitCode == 0 && got.out.size() > 2)
                return got.out;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the service wrote no MachineGUID";
        return "";
    }

    TestSupport::TempMachineRoot root_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(HiveDamage, GarbageWhileTheServiceRunsChangesNothingItUses) {
    StartService();
    ASSERT_TRUE(WaitForSessions(kAllCollections));
    const std::string guid = MachineGuid();

    Garble(Machine());
    Garble(Classes());
    // The service's own watch of the hive finds the damage; nothing switches off.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (RestoreEntries(Machine()) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(RestoreEntries(Machine()), 1u);
    // The restore entry is the watch's pass; a switch-off after it would be a second reaction
    // with nothing of its own to wait for, so the sessions are checked a while later.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Sessions(), kAllCollections);
    EXPECT_EQ(Get(kProductKey, "DataCollection"), "14\n");
    EXPECT_EQ(Get(kServiceCfgKey, "DataUploading"), "0\n");
    EXPECT_EQ(Get(kProductKey, "MachineGUID"), guid);

    // The monitor still watches: the switch goes on working while the service runs.
    ASSERT_TRUE(WaitForSessions(kIntelligenceOnly, "8"));
    ASSERT_TRUE(WaitForSessions(kAllCollections, "14"));
    StopService();

    // The classes hive is restored at the next start, which starts as before.
    StartService();
    EXPECT_TRUE(WaitForSessions(kAllCollections));
    EXPECT_EQ(MachineGuid(), guid);
    EXPECT_EQ(RestoreEntries(Machine()), 1u);
    EXPECT_EQ(RestoreEntries(Classes()), 1u);
}

TEST_F(HiveDamage, GarbageBeforeAStartIsRestoredAtTheStart) {
    StartService();
    ASSERT_TRUE(WaitForSessions(kAllCollections));
    const std::string guid = MachineGuid();
    StopService();

    Garble(Machine());
    Garble(Classes());
    StartService();
    EXPECT_TRUE(WaitForSessions(kAllCollections));
    EXPECT_EQ(MachineGuid(), guid);
    EXPECT_EQ(Get(kServiceCfgKey, "DataUploading"), "0\n");
    ASSERT_TRUE(WaitForSessions(kIntelligenceOnly, "8"));
    EXPECT_EQ(RestoreEntries(Machine()), 1u);
    EXPECT_EQ(RestoreEntries(Classes()), 1u);
}

TEST_F(HiveDamage, AClassesHiveWithoutAGoodCopySaysWhyTheServiceCannotStart) {
    std::filesystem::remove(Classes().string() + ".good");
    Garble(Classes());
    const auto result = FailedStart();
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(
        Contains(result.err, "HKEY_CLASSES_ROOT hive " + Classes().string() + " is damaged"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "no good copy exists")) << result.err;
    EXPECT_TRUE(Contains(result.err, "cannot start: HKEY_CLASSES_ROOT\\AppID is missing"))
        << result.err;
}

struct SpoilCase {
    const char* label;
    // Spoils the hive, which holds `intact`.
    std::function<void(const std::filesystem::path& hive, const std::string& intact)> spoil;
    std::wstring said;  // what the entry says after "is damaged ("
};

void PrintTo(const SpoilCase& c, std::ostream* out) {
    *out << c.label;
}

const SpoilCase kSpoiled[] = {
    {"empty", [](const auto& hive, const auto&) { std::ofstream(hive, std::ios::trunc); },
     L"it is empty"},
    {"half",
     [](const auto& hive, const auto& intact) {
         std::ofstream(hive, std::ios::trunc | std::ios::binary)
             << intact.substr(0, intact.rfind('\n', intact.size() / 2) + 1);
     },
     L"line 2: cut short"},
    // Sparse: 300 MB that take no room on the disk.
    {"oversized",
     [](const auto& hive, const auto& intact) {
         std::ofstream(hive, std::ios::trunc | std::ios::binary) << intact;
         std::filesystem::resize_file(hive, 300u << 20);
     },
     L"it is larger than 16 MB"},
};

class SpoiledHives : public HiveDamage, public testing::WithParamInterface<SpoilCase> {};

// Both hives spoiled while the service is stopped: it starts registered, with its identity and
// switches, and each hive's restore is one entry.
TEST_P(SpoiledHives, BeforeAStartAreRestoredAndTheServiceStartsRegistered) {
    StartService();
    ASSERT_TRUE(WaitForSessions(kAllCollections));
    const std::string guid = MachineGuid();
    StopService();

    for (const auto& hive : {Machine(), Classes()}) {
        std::ifstream in(hive, std::ios::binary);
        const std::string intact{std::istreambuf_iterator<char>(in), {}};
        ASSERT_NE(intact, "");
        GetParam().spoil(hive, intact);
    }
    StartService();
    EXPECT_TRUE(WaitForSessions(kAllCollections));
    EXPECT_EQ(MachineGuid(), guid);
    EXPECT_EQ(Get(kServiceCfgKey, "DataUploading"), "0\n");
    ASSERT_TRUE(WaitForSessions(kIntelligenceOnly, "8"));
    for (const auto& hive : {Machine(), Classes()}) {
        EXPECT_EQ(HiveEntries(hive, L""), 1u) << hive;
        EXPECT_EQ(HiveEntries(hive, L"is damaged (" + GetParam().said), 1u) << hive;
        EXPECT_EQ(RestoreEntries(hive), 1u) << hive;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SpoiledHives, testing::ValuesIn(kSpoiled),
                         [](const auto& info) { return std::string(info.param.label); });

struct UnusableCase {
    const char* label;
    std::function<void(const std::filesystem::path& hive)> make;
    std::string reason;
};

void PrintTo(const UnusableCase& c, std::ostream* out) {
    *out << c.label;
}

const UnusableCase kUnusable[] = {
    {"directory", [](const auto& hive) { std::filesystem::create_directory(hive); },
     "is a directory"},
};

class UnusableHive : public HiveDamage, public testing::WithParamInterface<UnusableCase> {};

// Without its classes hive the service cannot start, with the status of the failure.
TEST_P(UnusableHive, InPlaceOfTheClassesHiveStopsTheStartWithItsReason) {
    std::filesystem::remove(Classes());
    GetParam().make(Classes());
    const auto result = FailedStart();
    EXPECT_EQ(result.exitCode, 13);
    EXPECT_TRUE(Contains(result.err, "cannot start: HKEY_CLASSES_ROOT hive " + Classes().string() +
                                         " " + GetParam().reason))
        << result.err;
}

// Without its machine hive the service runs on its defaults and says why; so does reg set.
TEST_P(UnusableHive, InPlaceOfTheMachineHiveIsNamedByTheServiceAndByReg) {
    std::filesystem::remove(Machine());
    GetParam().make(Machine());
    const std::string expected =
        "HKEY_LOCAL_MACHINE hive " + Machine().string() + " " + GetParam().reason;
    StartService();
    EXPECT_TRUE(Contains(service_->Err(), expected)) << service_->Err();
    EXPECT_TRUE(Contains(service_->Err(), "every setting reads as its default")) << service_->Err();

    const auto set = Reg({"set", kProductKey, "DataCollection", "REG_DWORD", "14"});
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_TRUE(Contains(set.err, expected)) << set.err;
    EXPECT_FALSE(Contains(set.err, "error 13")) << set.err;
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableHive, testing::ValuesIn(kUnusable),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
