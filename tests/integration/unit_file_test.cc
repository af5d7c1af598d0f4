// The unit -Service installs: systemd's own checks accept it, its confinement scores as a
// service that exposes little, and every directory the service writes stays writable in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/registry/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::BinaryPath;
using TestSupport::RunProcess;

// The absolute path serves both as the program to run and as the test for whether the tool is
// installed.
constexpr const char* kSystemdAnalyze = "/usr/bin/systemd-analyze";
// The most a unit of this service may expose, on systemd-analyze security's scale of 0 to 10.
constexpr double kMaximumExposure = 4.0;

class InstalledUnit : public testing::Test {
  protected:
    // A failed assertion here leaves only this method, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE; without it they would go on to judge an empty text_.
    void Install() {
        const auto result = RunProcess(BinaryPath("norvaknetworktrackingservice"), {"-Service"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::ifstream in(UnitPath());
        std::ostringstream text;
        text << in.rdbuf();
        text_ = text.str();
    }

    fs::path UnitPath() const {
        return root_.Path() / "etc/systemd/system/norvak-analytics-service.service";
    }

    static void SkipWithoutSystemdAnalyze() {
        if (!fs::exists(kSystemdAnalyze))
            GTEST_SKIP() << kSystemdAnalyze << " is not installed";
    }

    TestSupport::TempMachineRoot root_;
    std::string text_;
};

TEST_F(InstalledUnit, PassesSystemdsVerification) {
    SkipWithoutSystemdAnalyze();
    ASSERT_NO_FATAL_FAILURE(Install());
    const auto result = RunProcess(kSystemdAnalyze, {"verify", UnitPath().string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // verify warns about settings it ignores without failing.
    EXPECT_EQ(result.err, "") << text_;
}

TEST_F(InstalledUnit, ExposesLittle) {
    SkipWithoutSystemdAnalyze();
    ASSERT_NO_FATAL_FAILURE(Install());
    const auto result = RunProcess(
        kSystemdAnalyze, {"security", "--offline=true", "--no-pager", UnitPath().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::smatch level;
    // [^:]+ spans the unit's name up to the colon. From "Overall exposure level for x.service: 3.2
    // OK" the first group takes "3.2", which std::stod then reads.
    const std::regex overall("Overall exposure level for [^:]+: ([0-9]+\\.[0-9]+)");
    ASSERT_TRUE(std::regex_search(result.out, level, overall)) << result.out;
    EXPECT_LE(std::stod(level[1].str()), kMaximumExposure) << result.out;
}

TEST_F(InstalledUnit, KeepsTheServicesDirectoriesWritable) {
    ASSERT_NO_FATAL_FAILURE(Install());
    for (const char* directory : {"var/lib/norvak", "var/log/norvak", "run/norvak",
                                  "var/lib/TesraNetworks/Norvak/ActivityLog"}) {
        const fs::path path = root_.Path() / directory;
        // The line breaks on both sides make this match a whole line, so a longer path that merely
        // begins with this one does not count. The "-" makes systemd ignore a path that does not
        // exist, and the quotes keep a path with spaces in one piece.
        EXPECT_NE(text_.find("\nReadWritePaths=\"-" + path.string() + "\"\n"), std::string::npos)
            << directory << " in\n"
            << text_;
        // The confined service cannot make them under a read-only parent itself.
        EXPECT_TRUE(fs::is_directory(path)) << directory;
    }
    // Here too the "-" lets the service start when the file is absent.
    EXPECT_NE(text_.find("\nEnvironmentFile=-" +
                         (root_.Path() / "etc/default/norvak-analytics-service").string() + "\n"),
              std::string::npos)
        << text_;
}

TEST_F(InstalledUnit, FollowsAMovedActivityLogDirectory) {
    // The space in the name shows that the unit quotes its paths.
    const fs::path moved = root_.Path() / "srv/activity log";
    // The value has to be set before Install(), since the unit's text is written then.
    ASSERT_EQ(Platform::Registry::SetValue(
                  Platform::Registry::Root::LocalMachine,
                  L"SYSTEM\\CurrentControlSet\\Services\\Norvak Network Service\\ServiceCFG",
                  L"ActivityLogDirectory", RegistryValues::Text(moved.wstring())),
              Platform::Error::Success);
    ASSERT_NO_FATAL_FAILURE(Install());
    EXPECT_NE(text_.find("\nReadWritePaths=\"-" + moved.string() + "\"\n"), std::string::npos)
        << text_;
    // The moved directory replaces the default one; it is not listed beside it.
    EXPECT_EQ(text_.find("TesraNetworks/Norvak/ActivityLog"), std::string::npos) << text_;
    // Nothing in this test creates the directory, so it must come from the installation.
    EXPECT_TRUE(fs::is_directory(moved));
}

}  // namespace
