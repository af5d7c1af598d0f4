// The provider example as a sibling program's developer builds it: against the package that
// `cmake --install` writes, with the compiler and linker flags of `pkg-config norvak-trace`,
// then run beside the service under a temporary machine root. Its events become rows of
// AppDomainStatistics with every field it sent; without a session that takes them it says so
// and exits 1 instead of dropping them quietly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/temp_root.h"

namespace {

using TestSupport::ProcessModeService;
using TestSupport::ProcessResult;
using TestSupport::RunProcess;

// The words of a command line's output, as a shell splits an unquoted $(...).
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The local time text the database writes for seconds since 1970.
std::string LocalTimeText(std::time_t seconds) {
    std::tm local{};
    ::tzset();
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The seconds since 1970 of a local time text.
std::time_t SecondsOfLocalText(const std::string& text) {
    std::tm fields{};
    ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &fields);
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

std::time_t Now() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

class ProviderExample : public testing::Test {
  protected:
    // Installs the package into a staging directory (DESTDIR, so that no rule can reach outside
    // it) and builds the example against it once for the test program.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/norvak-provider-example-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        workDir_ = pattern;
        const auto stage = workDir_ / "stage";
        const ProcessResult install = RunProcess(
            NORVAK_CMAKE_COMMAND, {"--install", NORVAK_BUILD_DIR, "--prefix", "/opt/norvak"},
            {{"DESTDIR", stage.string()}});
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

        std::filesystem::path pcDirectory;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(stage)) {
            if (entry.path().filename() == "norvak-trace.pc")
                pcDirectory = entry.path().parent_path();
        }
        ASSERT_FALSE(pcDirectory.empty()) << "no norvak-trace.pc installed";
        const ProcessResult flags =
            RunProcess("/usr/bin/pkg-config", {"--cflags", "--libs", "norvak-trace"},
                       {{"PKG_CONFIG_PATH", pcDirectory.string()}});
        ASSERT_EQ(flags.exitCode, 0) << flags.err;

        example_ = workDir_ / "provider_example";
        std::vector<std::string> compile{
            "-std=c++20",
            "-Wall",
            "-Wextra",
            "-Werror",
            std::string(NORVAK_SOURCE_DIR) + "/examples/provider/provider_example.cc",
            "-o",
            example_.string()};
        for (const std::string& word : Words(NORVAK_EXAMPLE_SANITIZER_FLAGS))
            compile.push_back(word);
        // As the developer writes it: the pkg-config words after the source file.
        for (const std::string& word : Words(flags.out))
            compile.push_back(word);
        const ProcessResult built = RunProcess(NORVAK_CXX_COMPILER, compile);
        ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(workDir_, ignored);
    }

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(example_)) << "the example was not built";
    }

    static ProcessResult RunExample(const std::vector<std::string>& args) {
        return RunProcess(example_, args);
    }

    static inline std::filesystem::path workDir_;
    static inline std::filesystem::path example_;
};

TEST_F(ProviderExample, ItsEventsBecomeRowsOfAppDomainStatisticsWithEveryField) {
    // Three hours east of UTC, so that local time text differs from UTC text.
    TestSupport::ScopedEnvironment zone("TZ", "NVK-3");
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(ProcessModeService::WaitForSessions(TestSupport::kAllSessions));

    const std::time_t before = Now();
    const ProcessResult run = RunExample({"3"});
    const std::time_t after = Now();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "wrote 3 events\n");
    // The stop's last pass stores what the log file holds.
    service.Stop();

    EXPECT_EQ(service.Sql("select Name, Description, Category, Priority, BandwidthUp, "
                          "BandwidthDown, NetworkInterfaceType, MACAddress, NetworkName, BSSID, "
                          "APScore, CurrentProfile from AppDomainStatistics order by ID"),
              "example-app-1|Example application 1|Tools|1|1000|5000|71|00:11:22:33:44:55|"
              "Office|66:77:88:99:aa:bb|80|Balanced\n"
              "example-app-2|Example application 2|Tools|1|2000|10000|71|00:11:22:33:44:55|"
              "Office|66:77:88:99:aa:bb|80|Balanced\n"
              "example-app-3|Example application 3|Tools|1|3000|15000|71|00:11:22:33:44:55|"
              "Office|66:77:88:99:aa:bb|80|Balanced\n");

    // Seconds since 1970 stored as local time text: the minute before the run up to its end.
    std::istringstream times(
        service.Sql("select TimeStart || '|' || TimeEnd from AppDomainStatistics"));
    for (std::string line; std::getline(times, line);) {
        const std::string start = line.substr(0, line.find('|'));
        const std::string end = line.substr(line.find('|') + 1);
        EXPECT_GE(start, LocalTimeText(before - 60)) << line;
        EXPECT_LE(end, LocalTimeText(after)) << line;
        EXPECT_EQ(SecondsOfLocalText(end) - SecondsOfLocalText(start), 60) << line;
    }
}

// The example refuses to drop its events silently wherever no session enables its provider.
TEST_F(ProviderExample, ExitsOneWhenNoCollectionTakesItsEvents) {
    {
        TestSupport::TempMachineRoot noService;
        const ProcessResult run = RunExample({});
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.err.find("no session takes these events"), std::string::npos) << run.err;
    }
    ProcessModeService service;
    ProcessModeService::SetRegistry(TestSupport::kProductKey, "DataCollection", "REG_DWORD", "8");
    service.Start();
    ASSERT_TRUE(ProcessModeService::WaitForSessions({"IntelligenceEvents_Activity"}));
    const ProcessResult run = RunExample({});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_EQ(run.out, "");
}

}  // namespace
