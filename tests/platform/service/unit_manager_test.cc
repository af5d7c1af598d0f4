// Installed services as unit files under a temporary machine root, where systemd never runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/service/service_manager.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Platform::Error;
using Platform::Service::Manager;
using Platform::Service::ServiceConfig;
using Platform::Service::StartType;

// A file that cannot be opened gives an empty string rather than an error, so a missing unit shows
// up as a failed text comparison.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A valid config that the tests alter one aspect at a time. Its RPCSS dependency comes out as
// dbus.service in the unit, and the start type keeps its default, with which no enablement link is
// made.
ServiceConfig ServiceOf(std::wstring imagePath = L"\"/opt/norvak/bin/norvaksvc\"") {
    ServiceConfig config;
    config.name = L"Norvak Analytics Service";
    config.displayName = L"Norvak Analytics Service";
    config.imagePath = std::move(imagePath);
    config.dependencies = {L"RPCSS"};
    return config;
}

// The members' order matters: root_ is built before SetUp connects, and it is destroyed after
// manager_, so the manager does not outlive the directory it works in.
class UnitManager : public testing::Test {
  protected:
    void SetUp() override {
        auto connected = Manager::Connect();
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // manager_ without checking it.
        ASSERT_TRUE(connected.has_value());
        // The optional lets the fixture exist before there is a manager; the connected one is
        // moved in here.
        manager_.emplace(std::move(*connected));
    }

    fs::path UnitDirectory() const { return root_.Path() / "etc/systemd/system"; }
    fs::path UnitPath() const { return UnitDirectory() / "norvak-analytics-service.service"; }

    // Lists one level, without descending: a directory of enablement links would appear as a
    // single extra name.
    std::vector<std::string> UnitDirectoryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(UnitDirectory()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TestSupport::TempMachineRoot root_;
    std::optional<Manager> manager_;
};

TEST_F(UnitManager, CreateWritesTheUnitAndNothingElse) {
    ASSERT_EQ(manager_->Create(ServiceOf()), Error::Success);
    const std::string text = ReadText(UnitPath());
    // The opening is pinned in full and in order, while the settings further down are looked up
    // one by one. The dependency needs both lines, as systemd's Requires= does not order the start
    // and After= does not pull the unit in.
    EXPECT_TRUE(
        text.starts_with("[Unit]\n"
                         "Description=Norvak Analytics Service\n"
                         "Requires=dbus.service\n"
                         "After=dbus.service\n"
                         "\n"
                         "[Service]\n"
                         "Type=notify\n"
                         "NotifyAccess=main\n"
                         "ExecStart=\"/opt/norvak/bin/norvaksvc\"\n"
                         "KillMode=mixed\n"
                         "TimeoutStopSec=300\n"))
        << text;
    // Nothing asked for is added, and the service is confined without a network.
    for (const char* absent : {"Documentation=", "Restart=", "EnvironmentFile=", "network-online",
                               "ReadWritePaths=", "RuntimeDirectory"}) {
        // The names are searched for anywhere in the text, so a match in any section fails the
        // check.
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;
    }
    EXPECT_NE(text.find("\nProtectSystem=strict\n"), std::string::npos) << text;
    // With usesNetwork left unset, Unix sockets are the one address family allowed and the service
    // gets a network namespace of its own.
    EXPECT_NE(text.find("\nRestrictAddressFamilies=AF_UNIX\nPrivateNetwork=yes\n"),
              std::string::npos)
        << text;
    // Enabling it is the operator's choice: it names its target but is not linked there.
    EXPECT_TRUE(text.ends_with("\n\n[Install]\nWantedBy=multi-user.target\n")) << text;
    // The mask keeps the nine read, write and execute bits, so setuid, setgid and sticky are not
    // compared. What must remain is 0644: the owner writes, everyone reads.
    EXPECT_EQ(fs::status(UnitPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // No temporary file and no enablement link is left beside it.
    EXPECT_EQ(UnitDirectoryEntries(), std::vector<std::string>{UnitPath().filename().string()});
}

TEST_F(UnitManager, ServiceAdditionsBecomeTheirSettings) {
    ServiceConfig config = ServiceOf();
    // With no dependencies, the expected text can run from Documentation= through the network
    // lines straight to the [Service] header.
    config.dependencies.clear();
    config.documentation = "file:///usr/share/doc/norvak/README.md";
    config.environmentFile = "/etc/default/norvak";
    config.restartOnFailure = true;
    // This one flag has three effects checked below: the unit waits for network-online.target, the
    // internet and netlink address families are allowed, and PrivateNetwork= disappears.
    config.usesNetwork = true;
    ASSERT_EQ(manager_->Create(config), Error::Success);
    const std::string text = ReadText(UnitPath());
    EXPECT_NE(text.find("\nDocumentation=file:///usr/share/doc/norvak/README.md\n"
                        "Wants=network-online.target\n"
                        "After=network-online.target\n\n[Service]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos) << text;
    // "-": a missing file is no failure to start.
    EXPECT_NE(text.find("\nEnvironmentFile=-/etc/default/norvak\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"),
              std::string::npos)
        << text;
    // The wider address families would be of no use if the service were still shut in a private
    // network namespace.
    EXPECT_EQ(text.find("PrivateNetwork="), std::string::npos) << text;
}

struct WritableCase {
    const char* name;
    std::filesystem::path directory;
    // The whole expected line without its line ends. The test adds one on each side, so a longer
    // value or a setting that merely ends alike does not match.
    std::string setting;
};

// GoogleTest finds this by argument-dependent lookup and shows the case by its name instead of
// dumping its bytes.
void PrintTo(const WritableCase& c, std::ostream* out) {
    *out << c.name;
}

// Takes the temporary root and connected manager from the fixture and the case from the parameter
// interface, so each case starts with an empty unit directory.
class WritableDirectory : public UnitManager, public testing::WithParamInterface<WritableCase> {};

// Directories systemd can make at each start are declared under their base; any other stays
// writable as a path, quoted so that blanks, quotes and "%" stand for themselves.
TEST_P(WritableDirectory, BecomesItsSetting) {
    ServiceConfig config = ServiceOf();
    config.writableDirectories = {GetParam().directory};
    ASSERT_EQ(manager_->Create(config), Error::Success);
    const std::string text = ReadText(UnitPath());
    EXPECT_NE(text.find("\n" + GetParam().setting + "\n"), std::string::npos) << text;
    // systemd removes a runtime directory when the service stops unless it is told to preserve it.
    // The comparison works both ways: the extra line must be there for "/run/norvak" and must be
    // absent for the state, log and plain path cases.
    const bool runtime = GetParam().setting.starts_with("RuntimeDirectory=");
    EXPECT_EQ(text.find("\nRuntimeDirectoryPreserve=yes\n") != std::string::npos, runtime) << text;
}

// Paths are normalised before their base is looked for: "/var/log/./norvak" becomes
// "/var/log/norvak" and leaves "norvak", while "/var/lib/../../srv/x" becomes "/srv/x" and has no
// base left. A base itself, or a name with a blank, falls back to ReadWritePaths=. There the
// leading "-" lets systemd ignore a missing path, "%" is doubled, and quotes and backslashes each
// gain a backslash.
INSTANTIATE_TEST_SUITE_P(
    Directories, WritableDirectory,
    testing::Values(
        WritableCase{"Runtime", "/run/norvak", "RuntimeDirectory=norvak"},
        WritableCase{"State", "/var/lib/TesraNetworks/Norvak/ActivityLog/",
                     "StateDirectory=TesraNetworks/Norvak/ActivityLog"},
        WritableCase{"Logs", "/var/log/./norvak", "LogsDirectory=norvak"},
        WritableCase{"TheBaseItself", "/var/lib", "ReadWritePaths=\"-/var/lib\""},
        WritableCase{"LeavesItsBase", "/var/lib/../../srv/x", "ReadWritePaths=\"-/srv/x\""},
        WritableCase{"NameSystemdWouldRefuse", "/var/lib/a b", "ReadWritePaths=\"-/var/lib/a b\""},
        WritableCase{"Specials", "/srv/50%/\"q\"\\x",
                     "ReadWritePaths=\"-/srv/50%%/\\\"q\\\"\\\\x\""},
        WritableCase{"ElsewhereUnderRun", "/srv/run/norvak",
                     "ReadWritePaths=\"-/srv/run/norvak\""}),
    [](const testing::TestParamInfo<WritableCase>& info) { return std::string(info.param.name); });

TEST_F(UnitManager, LifeCycleOfAnInstalledService) {
    const std::wstring name = L"Norvak Analytics Service";
    EXPECT_FALSE(manager_->IsInstalled(name));
    // An unknown service is told apart from an installed one that is not running, which gives
    // ServiceNotActive further down.
    EXPECT_EQ(manager_->Stop(name), Error::ServiceDoesNotExist);
    EXPECT_EQ(manager_->Delete(name), Error::ServiceDoesNotExist);

    ASSERT_EQ(manager_->Create(ServiceOf()), Error::Success);
    EXPECT_TRUE(manager_->IsInstalled(name));
    // A second manager sees the same units.
    EXPECT_TRUE(Manager::Connect()->IsInstalled(name));

    // The first unit stays as it was.
    const std::string first = ReadText(UnitPath());
    // The second config has the same name but another path, so an overwrite would change the text
    // compared on the next line.
    EXPECT_EQ(manager_->Create(ServiceOf(L"\"/elsewhere/norvaksvc\"")), Error::ServiceExists);
    EXPECT_EQ(ReadText(UnitPath()), first);

    // Outside systemd nothing can run the service.
    EXPECT_EQ(manager_->Stop(name), Error::ServiceNotActive);

    EXPECT_EQ(manager_->Delete(name), Error::Success);
    EXPECT_FALSE(manager_->IsInstalled(name));
    EXPECT_FALSE(fs::exists(UnitPath()));
    // Deleting is not silently repeatable: once the unit is gone, the name is as unknown as it was
    // before the first Create.
    EXPECT_EQ(manager_->Delete(name), Error::ServiceDoesNotExist);
}

TEST_F(UnitManager, AutomaticStartIsEnabledAndDeletedWithTheUnit) {
    ServiceConfig config = ServiceOf();
    config.startType = StartType::Automatic;
    ASSERT_EQ(manager_->Create(config), Error::Success);
    const std::string text = ReadText(UnitPath());
    EXPECT_NE(text.find("\n\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos) << text;
    // systemd treats a link in a target's ".wants" directory as a wish to start that unit with the
    // target, which is what enabling amounts to.
    const fs::path link = UnitDirectory() / "multi-user.target.wants" / UnitPath().filename();
    // Fatal, because canonical throws when the path does not resolve.
    ASSERT_TRUE(fs::is_symlink(link));
    // Resolving both sides lets the link be relative or absolute, and allows for a temporary root
    // that is itself reached through a link.
    EXPECT_EQ(fs::canonical(link), fs::canonical(UnitPath()));

    ASSERT_EQ(manager_->Delete(config.name), Error::Success);
    // symlink_status looks at the link itself. Following it would report a dangling link as
    // missing, and so hide one left behind after its unit was deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(UnitManager, DependenciesBecomeUnits) {
    ServiceConfig config = ServiceOf();
    // The lower-case "rpcss" maps to dbus.service just as "RPCSS" does, the empty entry is
    // skipped, and "Other Service" takes the form of a unit name, other-service.service. The
    // [Service] header in the expected text shows that nothing follows these two pairs.
    config.dependencies = {L"rpcss", L"", L"Other Service"};
    ASSERT_EQ(manager_->Create(config), Error::Success);
    EXPECT_NE(ReadText(UnitPath())
                  .find("Requires=dbus.service\n"
                        "After=dbus.service\n"
                        "Requires=other-service.service\n"
                        "After=other-service.service\n"
                        "\n[Service]\n"),
              std::string::npos)
        << ReadText(UnitPath());
}

struct TextCase {
    const char* name;
    std::wstring imagePath;
    std::wstring displayName;
    // The value in unit file syntax, with its quotes and escapes, as it must stand after
    // "ExecStart=".
    std::string execStart;
    std::string description;
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

// Shares the fixture's root and manager setup; the parameter supplies both the input texts and the
// lines expected from them.
class UnitText : public UnitManager, public testing::WithParamInterface<TextCase> {};

// What systemd would read as a specifier, a variable, an escape or a new line stands for itself.
TEST_P(UnitText, HoldsThePathAndNameAsGiven) {
    ServiceConfig config = ServiceOf(GetParam().imagePath);
    config.displayName = GetParam().displayName;
    ASSERT_EQ(manager_->Create(config), Error::Success);
    const std::string text = ReadText(UnitPath());
    // The line breaks around the value make this a match of the whole line, so text added after
    // the path would fail it.
    EXPECT_NE(text.find("\nExecStart=" + GetParam().execStart + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nDescription=" + GetParam().description + "\n"), std::string::npos)
        << text;
}

// In "Specials" the outer quotes of the path are taken off first. Then "%" becomes "%%", "$"
// becomes "$$", and the inner backslash and quote are escaped, all inside new quotes. A
// description needs less: "%" is doubled but quotes stay. A line break there becomes a blank so
// that it cannot begin a setting, and trailing backslashes are dropped because one at the end of a
// line would join it to the next. An empty display name falls back to the service name.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnitText,
    testing::Values(TextCase{"Unquoted", L"/opt/a b/svc", L"Name", "\"/opt/a b/svc\"", "Name"},
                    TextCase{"Specials", L"\"/opt/50%/$HOME/a\\b\"c\"", L"100% \"sure\"",
                             "\"/opt/50%%/$$HOME/a\\\\b\\\"c\"", "100%% \"sure\""},
                    TextCase{"NonAscii", L"/opt/\u00fcber/svc", L"\u00dcber",
                             "\"/opt/\xc3\xbc"
                             "ber/svc\"",
                             "\xc3\x9c"
                             "ber"},
                    TextCase{"LineBreakInName", L"/svc", L"one\nExecStartPre=/bin/false",
                             "\"/svc\"", "one ExecStartPre=/bin/false"},
                    TextCase{"TrailingBackslash", L"/svc", L"name\\\\", "\"/svc\"", "name"},
                    TextCase{"EmptyDisplayName", L"/svc", L"", "\"/svc\"",
                             "Norvak Analytics Service"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct RejectedCase {
    const char* name;
    // Built while the parameters are set up, before any fixture exists, so it can hold plain
    // values but nothing from the temporary root.
    ServiceConfig config;
    Error expected;
};

void PrintTo(const RejectedCase& c, std::ostream* out) {
    *out << c.name;
}

// Each refused config gets a fresh root, so an entry found there can come only from that Create.
class RejectedConfig : public UnitManager, public testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedConfig, WritesNothing) {
    // The exact error matters: a bad name gives InvalidServiceName, while the other faults in the
    // list give InvalidParameter.
    EXPECT_EQ(manager_->Create(GetParam().config), GetParam().expected);
    // Counts every entry, so a temporary file left by a refused Create fails the test as much as a
    // unit would.
    EXPECT_TRUE(UnitDirectoryEntries().empty());
}

// Changes one part of an otherwise valid config, so that a refusal can be put down to that part. A
// plain function pointer is enough because the lambdas passed in capture nothing.
ServiceConfig With(void (*change)(ServiceConfig&)) {
    ServiceConfig config = ServiceOf();
    change(config);
    return config;
}

// The long name has 250 letters, which with the 8 characters of ".service" make 258, above the 255
// bytes Linux file systems commonly allow in a file name. A lone surrogate has no valid UTF-8
// form. Line breaks in a path are refused rather than replaced as in a description, since a
// changed path would name another file.
INSTANTIATE_TEST_SUITE_P(
    Configs, RejectedConfig,
    testing::Values(
        RejectedCase{"EmptyName", With([](ServiceConfig& c) { c.name.clear(); }),
                     Error::InvalidServiceName},
        RejectedCase{"NameTooLong", With([](ServiceConfig& c) { c.name.assign(250, L'x'); }),
                     Error::InvalidServiceName},
        RejectedCase{"SharedProcess", With([](ServiceConfig& c) { c.serviceType = 0x20; }),
                     Error::InvalidParameter},
        RejectedCase{"BootStart", With([](ServiceConfig& c) { c.startType = StartType::Boot; }),
                     Error::InvalidParameter},
        RejectedCase{"Disabled", With([](ServiceConfig& c) { c.startType = StartType::Disabled; }),
                     Error::InvalidParameter},
        RejectedCase{"RelativePath", With([](ServiceConfig& c) { c.imagePath = L"\"svc\""; }),
                     Error::InvalidParameter},
        RejectedCase{"EmptyPath", With([](ServiceConfig& c) { c.imagePath = L"\"\""; }),
                     Error::InvalidParameter},
        RejectedCase{"LineBreakInPath",
                     With([](ServiceConfig& c) { c.imagePath = L"/svc\nExecStartPre=/x"; }),
                     Error::InvalidParameter},
        RejectedCase{"LoneSurrogateInPath",
                     With([](ServiceConfig& c) { c.imagePath = L"/svc\xd800"; }),
                     Error::InvalidParameter},
        RejectedCase{"RelativeEnvironmentFile",
                     With([](ServiceConfig& c) { c.environmentFile = "etc/default/x"; }),
                     Error::InvalidParameter},
        RejectedCase{"EnvironmentFileJoiningTheNextLine",
                     With([](ServiceConfig& c) { c.environmentFile = "/etc/default/x\\"; }),
                     Error::InvalidParameter},
        RejectedCase{"LineBreakInEnvironmentFile",
                     With([](ServiceConfig& c) { c.environmentFile = "/x\nExecStartPre=/y"; }),
                     Error::InvalidParameter},
        RejectedCase{"RelativeWritableDirectory", With([](ServiceConfig& c) {
                         // The first entry is valid and the second relative: one bad entry is
                         // enough to refuse the whole config.
                         c.writableDirectories = {"/run/a", "var/b"};
                     }),
                     Error::InvalidParameter},
        RejectedCase{"LineBreakInWritableDirectory", With([](ServiceConfig& c) {
                         // Written out as it stands, the part after the line break would be read
                         // as a setting of its own.
                         c.writableDirectories = {"/srv/a\nExecStartPre=/y"};
                     }),
                     Error::InvalidParameter}),
    [](const testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

TEST(UnitManagerConnect, CreatesTheUnitDirectory) {
    // Starts without the fixture, whose SetUp would already have connected and made the directory.
    TestSupport::TempMachineRoot root;
    ASSERT_TRUE(Manager::Connect().has_value());
    EXPECT_TRUE(fs::is_directory(root.Path() / "etc/systemd/system"));
}

TEST(UnitManagerConnect, FailsWhenTheUnitDirectoryCannotBeMade) {
    TestSupport::TempMachineRoot root;
    // The temporary stream is closed at the end of the statement, so "etc" is a regular file by
    // the time Connect runs. A directory cannot be made beneath a file even by root, which a test
    // based on permissions could not rely on.
    std::ofstream(root.Path() / "etc") << "not a directory";
    EXPECT_FALSE(Manager::Connect().has_value());
}

}  // namespace
