// The registration switches: the registry values and the unit file they leave behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry/registry.h"
#include "platform/types/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

using TestSupport::BinaryPath;
using TestSupport::RunProcess;
namespace Registry = Platform::Registry;

// Each test runs the service binary with one or two switches in turn and then inspects what they
// left in the registry and under the temporary machine root. Run starts the binary and keeps its
// error output for the failure message. The query helpers read the registry from the test process
// itself and the unit file straight from disk, so they see the stored result and not what the
// binary reports. Both sides must work on the same root for this, which is why the fixture owns it
// for the whole test.
const std::wstring kAppIdKey = L"AppID\\{E8492D05-6F1D-4389-944B-CB95FA083F24}";

class Registration : public testing::Test {
  protected:
    // Each call replaces lastErr_. An assertion streams its message only after it has failed, so
    // "<< lastErr_" shows the run just compared.
    int Run(const std::string& argument) {
        const auto result = RunProcess(BinaryPath("norvaknetworktrackingservice"), {argument});
        lastErr_ = result.err;
        return result.exitCode;
    }

    std::filesystem::path UnitPath() const {
        return root_.Path() / "etc/systemd/system/norvak-analytics-service.service";
    }

    // A unit file that is missing yields an empty string and no failure, so a check that some text
    // is absent needs a second one that other text is present.
    std::string UnitText() const {
        std::ifstream in(UnitPath());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool HasLocalService() const {
        Registry::Value value;
        return Registry::QueryValue(Registry::Root::ClassesRoot, kAppIdKey, L"LocalService",
                                    value) == Platform::Error::Success;
    }

    // Converts all the stored bytes, so a terminating null in the data stays in the returned
    // string.
    std::wstring LocalService() const {
        Registry::Value value;
        Registry::QueryValue(Registry::Root::ClassesRoot, kAppIdKey, L"LocalService", value);
        EXPECT_EQ(value.type, Registry::ValueType::String);
        return Platform::Utf16LeToWide(value.data.data(), value.data.size());
    }

    // The prefix is put directly before the key name and must therefore end in a backslash.
    bool AppIdKeyExists(Registry::Root root = Registry::Root::ClassesRoot,
                        const std::wstring& prefix = L"") const {
        return Registry::OpenKey(root, prefix + kAppIdKey) == Platform::Error::Success;
    }

    TestSupport::TempMachineRoot root_;
    std::string lastErr_;
};

TEST_F(Registration, ServiceRegistersAndInstallsTheUnit) {
    ASSERT_EQ(Run("-Service"), 0) << lastErr_;
    EXPECT_TRUE(AppIdKeyExists());
    // The value is stored with its terminating null: 24 characters of name plus one. Without the
    // added L'\0' the strings would differ in length.
    EXPECT_EQ(LocalService(), std::wstring(L"Norvak Analytics Service") + L'\0');
    const std::string unit = UnitText();
    // Resolves symbolic links, since the unit is expected to name the real file, in quotes.
    const std::string executable =
        std::filesystem::canonical(BinaryPath("norvaknetworktrackingservice")).string();
    EXPECT_NE(unit.find("ExecStart=\"" + executable + "\""), std::string::npos) << unit;
    EXPECT_NE(unit.find("Type=notify"), std::string::npos) << unit;
    EXPECT_NE(unit.find("After=network-online.target"), std::string::npos) << unit;
    // Started on demand until an operator enables it.
    EXPECT_FALSE(
        std::filesystem::exists(root_.Path() / "etc/systemd/system/multi-user.target.wants"));
}

TEST_F(Registration, ServiceTwiceReinstalls) {
    ASSERT_EQ(Run("-Service"), 0) << lastErr_;
    // A marker in the installed unit shows whether the second run removed and rewrote it.
    std::ofstream(UnitPath(), std::ios::app) << "# stale\n";
    // Another prefix and another case than the first run: both spellings must reach the same
    // switch.
    ASSERT_EQ(Run("/SERVICE"), 0) << lastErr_;
    // An empty text would pass here too; the search for ExecStart= on the next line rules that
    // out.
    EXPECT_EQ(UnitText().find("# stale"), std::string::npos);
    EXPECT_NE(UnitText().find("ExecStart="), std::string::npos);
    EXPECT_TRUE(HasLocalService());
}

TEST_F(Registration, RegServerOnAnInstalledServiceLeavesAnOrdinaryProcess) {
    ASSERT_EQ(Run("-Service"), 0) << lastErr_;
    ASSERT_EQ(Run("/RegServer"), 0) << lastErr_;
    EXPECT_FALSE(std::filesystem::exists(UnitPath()));
    EXPECT_FALSE(HasLocalService());
    // Only the unit and the LocalService value mark an installed service; the key itself stays for
    // the ordinary process.
    EXPECT_TRUE(AppIdKeyExists());
}

TEST_F(Registration, UnregServerRemovesServiceAndValueButKeepsTheKey) {
    ASSERT_EQ(Run("-Service"), 0) << lastErr_;
    ASSERT_EQ(Run("-unregserver"), 0) << lastErr_;
    EXPECT_FALSE(std::filesystem::exists(UnitPath()));
    EXPECT_FALSE(HasLocalService());
    EXPECT_TRUE(AppIdKeyExists());
}

TEST_F(Registration, UnregServerWithNothingRegisteredSucceeds) {
    EXPECT_EQ(Run("-UnregServer"), 0) << lastErr_;
    EXPECT_FALSE(std::filesystem::exists(UnitPath()));
}

TEST_F(Registration, PerUserSwitchesUseTheUsersClasses) {
    ASSERT_EQ(Run("-RegServerPerUser"), 0) << lastErr_;
    EXPECT_TRUE(AppIdKeyExists(Registry::Root::CurrentUser, L"Software\\Classes\\"));
    // ClassesRoot does not show the user's classes here, so a key found through it would mean that
    // the switch had written for the whole machine.
    EXPECT_FALSE(AppIdKeyExists());
    EXPECT_EQ(Run("-UnregServerPerUser"), 0) << lastErr_;
    // As with the machine-wide switch, unregistering leaves the key in place.
    EXPECT_TRUE(AppIdKeyExists(Registry::Root::CurrentUser, L"Software\\Classes\\"));
}

}  // namespace
