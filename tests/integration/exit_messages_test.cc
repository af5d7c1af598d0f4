// Every way the service executable ends without a stop says on standard error what happened and
// what to do, with its exit status as before; help, version and a refused switch leave nothing
// behind under the machine root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

using TestSupport::BinaryPath;
using TestSupport::ProcessResult;
using TestSupport::RunProcess;

// Runs the service executable as a child process and checks its exit status, its output and the
// paths that exist under a temporary machine root afterwards. A test first brings the root into
// the state it needs, such as registered, installed as a service or blocked by a file in the way,
// and then runs the command in question. Every run is a new process, so a registration reaches the
// next run through the files under that root. Where a command must change nothing, FilesUnder is
// taken before and after it and the two sets are compared.
ProcessResult Service(const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env = {}) {
    return RunProcess(BinaryPath("norvaknetworktrackingservice"), args, env);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Collects directories as well as files, so an empty directory left behind is noticed too. Only
// paths are compared: a file rewritten in place would not show. The set makes the result
// independent of the order in which the directory is read.
std::set<std::filesystem::path> FilesUnder(const std::filesystem::path& root) {
    std::set<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files.insert(entry.path());
    return files;
}

class ExitMessages : public testing::Test {
  protected:
    std::filesystem::path UnitPath() const {
        return root_.Path() / "etc/systemd/system/norvak-analytics-service.service";
    }
    std::filesystem::path RegistryDirectory() const {
        return root_.Path() / "var/lib/norvak/registry";
    }

    // Constructed anew for each test, so no registration carries over from one test to another.
    TestSupport::TempMachineRoot root_;
};

TEST_F(ExitMessages, UnregisteredStartSaysHowToRegister) {
    const auto result = Service({});
    EXPECT_EQ(result.exitCode, 2);  // the AppID key cannot be opened: FILE_NOT_FOUND
    EXPECT_EQ(result.err,
              "norvaknetworktrackingservice: cannot start: HKEY_CLASSES_ROOT\\AppID is missing, so "
              "it is not registered: run -RegServer (or -Service to install it as a service)\n");
}

// The same empty command line as in the unregistered case; only the earlier -Service run makes the
// message differ.
TEST_F(ExitMessages, ServiceStartedByHandSaysHowToStartIt) {
    ASSERT_EQ(Service({"-Service"}).exitCode, 0);
    // A test run started by systemd may have inherited NOTIFY_SOCKET, which would make this start
    // look like one made by the service manager.
    const auto result = Service({}, {{"NOTIFY_SOCKET", std::nullopt}});
    // The low byte of 1063 would be 39, so the expected 1 is not a plain cut of the error code.
    EXPECT_EQ(result.exitCode, 1);  // 1063 does not fit an exit status
    EXPECT_EQ(result.err,
              "norvaknetworktrackingservice: registered as a service: start it with systemctl "
              "start norvak-analytics-service (or run -RegServer to run it by hand)\n");
}

// Neither help nor version may register, take the instance lock or prepare the collections'
// directories, registered or not.
TEST_F(ExitMessages, HelpAndVersionPrintAndTouchNothing) {
    ASSERT_EQ(Service({"-RegServer"}).exitCode, 0);
    // Taken after the registration, so the files -RegServer made belong to the expected state.
    const auto before = FilesUnder(root_.Path());
    for (const std::string help : {"--help", "-h", "/?"}) {
        const auto result = Service({help});
        EXPECT_EQ(result.exitCode, 0) << help;
        EXPECT_TRUE(result.out.starts_with("usage: norvaknetworktrackingservice")) << result.out;
        // The trailing space keeps a longer switch from standing in for a shorter one:
        // "-RegServerPerUser " does not contain "-RegServer ".
        for (const std::string switchName :
             {"-RegServer ", "-Service ", "-UnregServer ", "-RegServerPerUser ",
              "-UnregServerPerUser ", "--version ", "systemctl start norvak-analytics-service"})
            EXPECT_TRUE(Contains(result.out, switchName)) << switchName << "\n" << result.out;
        EXPECT_EQ(result.err, "") << help;
    }
    const auto version = Service({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    const std::string prefix = "norvaknetworktrackingservice (Norvak Analytics Service) ";
    // Fatal because the substr below relies on both ends: with the prefix and the newline present,
    // the length it computes cannot drop below zero.
    ASSERT_TRUE(version.out.starts_with(prefix) && version.out.ends_with("\n")) << version.out;
    // The final 1 removes the newline: if "1.2\n" follows the prefix, "1.2" remains.
    const std::string number =
        version.out.substr(prefix.size(), version.out.size() - prefix.size() - 1);
    // Needed besides the next check, which an empty string would pass.
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << version.out;
    EXPECT_EQ(FilesUnder(root_.Path()), before);
}

// Complements the registered case: with no registration to find, neither switch may create even a
// directory.
TEST_F(ExitMessages, HelpOnAnEmptyRootCreatesNothing) {
    EXPECT_EQ(Service({"--help"}).exitCode, 0);
    EXPECT_EQ(Service({"--version"}).exitCode, 0);
    EXPECT_TRUE(FilesUnder(root_.Path()).empty());
}

// The three runs build on each other, so each status is asserted before the next switch is tried:
// the unit file has to exist after --Service for its absence after --UnregServer to mean anything.
TEST_F(ExitMessages, TwoDashSwitchesRegister) {
    auto result = Service({"--RegServer"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(std::filesystem::exists(RegistryDirectory() / "HKEY_CLASSES_ROOT.reg"));
    // Registration only: a start would have made the activity-log directory.
    EXPECT_FALSE(std::filesystem::exists(root_.Path() / "var/lib/TesraNetworks"));
    result = Service({"--Service"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(std::filesystem::exists(UnitPath()));
    result = Service({"--UnregServer"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(UnitPath()));
}

TEST_F(ExitMessages, UnknownSwitchIsRefusedWithStatus2) {
    ASSERT_EQ(Service({"-RegServer"}).exitCode, 0);
    const auto before = FilesUnder(root_.Path());
    // The message must name the last argument, which in each list is the unknown one. For
    // "-Service -x" that is "-x", and the valid switch before it must not have taken effect
    // either.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"-RegServr"}, {"-Service", "-x"}, {"-"}}) {
        const auto result = Service(args);
        EXPECT_EQ(result.exitCode, 2) << args[0];
        EXPECT_EQ(result.err, "norvaknetworktrackingservice: unknown switch '" + args.back() +
                                  "' (norvaknetworktrackingservice --help lists them); nothing "
                                  "started\n");
    }
    EXPECT_EQ(FilesUnder(root_.Path()), before);
    EXPECT_FALSE(std::filesystem::exists(UnitPath())) << "-Service -x must not install";
}

// Registration failures that used to end with a bare status name what failed and where.
TEST_F(ExitMessages, FailedRegistrationNamesWhatFailed) {
    std::filesystem::create_directories(RegistryDirectory().parent_path());
    // A regular file at this path prevents the directory from being created, and this does not
    // depend on permissions, which a root user would bypass. The temporary stream closes at the
    // end of the statement, before the service runs.
    std::ofstream(RegistryDirectory()) << "a file where the registry directory belongs";
    auto result = Service({"-RegServer"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(Contains(result.err,
                         "Norvak Analytics Service: Could not create "
                         "HKEY_CLASSES_ROOT\\AppID\\{E8492D05-6F1D-4389-944B-CB95FA083F24}: "))
        << result.err;
    EXPECT_TRUE(Contains(result.err, RegistryDirectory().string())) << result.err;

    // Clears the first obstacle, so that the next failure comes from the unit directory and not
    // from the registry again.
    std::filesystem::remove(RegistryDirectory());
    // The whole tree has to go, because a file named "etc" cannot be created while a directory
    // holds that name.
    std::filesystem::remove_all(root_.Path() / "etc");  // the failed -RegServer made it
    std::ofstream(root_.Path() / "etc") << "a file where the unit directory's parent belongs";
    result = Service({"-Service"});
    EXPECT_EQ(result.exitCode, 1);  // FailedServiceControllerConnect, cut to 8 bits
    EXPECT_TRUE(Contains(result.err, "Could not open Service Manager: " +
                                         (root_.Path() / "etc/systemd/system").string() +
                                         " cannot be created or written"))
        << result.err;
}

}  // namespace
