#include "service/service_registration.h"

#include <climits>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "platform/service/service_manager.h"
#include "platform/types/text.h"
#include "service/exit_code.h"
#include "service/service_unit.h"
#include "settings/service_names.h"
#include "utils/version_info.h"

namespace NorvakNetworkTrackingService {
namespace {

using Platform::Error;
namespace Registry = Platform::Registry;
namespace Service = Platform::Service;

constexpr const char* kProgramName = "norvaknetworktrackingservice";
constexpr int kExitUsage = 2;

struct SwitchName {
    const wchar_t* name;
    RegistrationSwitch value;
};

constexpr SwitchName kSwitches[] = {
    {L"UnregServerPerUser", RegistrationSwitch::UnregServerPerUser},
    {L"RegServerPerUser", RegistrationSwitch::RegServerPerUser},
    {L"UnregServer", RegistrationSwitch::UnregServer},
    {L"RegServer", RegistrationSwitch::RegServer},
    {L"Service", RegistrationSwitch::Service},
};

// Stands in for the message boxes of the original platform: one line on standard error with the
// service name as caption.
void ShowMessage(const std::string& text) {
    std::cerr << Platform::WideToUtf8Lossy(kServiceName) << ": " << text << '\n';
}

// A registry change that failed, in words: what was attempted and the hive's problem, or the
// error number when the failure is not about the hive. Returns the error.
Error ShowRegistryFailure(Error error, const std::string& attempt) {
    const std::string problem = Registry::LastHiveProblem();
    ShowMessage(attempt + ": " +
                (problem.empty() ? "error " + std::to_string(Platform::ToNumber(error)) : problem));
    return error;
}

std::string KeyName(Registry::Root root, const std::wstring& path) {
    const char* rootName =
        root == Registry::Root::CurrentUser ? "HKEY_CURRENT_USER\\" : "HKEY_CLASSES_ROOT\\";
    return rootName + Platform::WideToUtf8Lossy(path);
}

bool IsPerUser(RegistrationSwitch registrationSwitch) {
    return registrationSwitch == RegistrationSwitch::RegServerPerUser ||
           registrationSwitch == RegistrationSwitch::UnregServerPerUser;
}

// Where the class registrations go: the machine's classes root, or the current user's classes.
struct ClassesLocation {
    Registry::Root root;
    std::wstring prefix;
};

ClassesLocation ClassesFor(RegistrationSwitch registrationSwitch) {
    if (IsPerUser(registrationSwitch))
        return {Registry::Root::CurrentUser, L"Software\\Classes\\"};
    return {Registry::Root::ClassesRoot, L""};
}

// The unit directory is the one thing Connect needs: name it, since it is what to fix.
void ShowNoServiceManager() {
    ShowMessage(
        "Could not open Service Manager: " + Platform::UnderRoot("etc/systemd/system").string() +
        " cannot be created or written (run as root)");
}

Error RemoveService() {
    const auto manager = Service::Manager::Connect();
    if (!manager) {
        ShowNoServiceManager();
        return Error::FailedServiceControllerConnect;
    }
    if (!manager->IsInstalled(kServiceName))
        return Error::Success;
    const Error stopped = manager->Stop(kServiceName);
    if (stopped == Error::ServiceDoesNotExist) {
        ShowMessage("Could not open service");
        return stopped;
    }
    if (stopped != Error::Success && stopped != Error::ServiceNotActive &&
        stopped != Error::ServiceCannotAcceptControl) {
        ShowMessage("Could not stop service");
    }
    const Error deleted = manager->Delete(kServiceName);
    if (deleted != Error::Success) {
        ShowMessage("Could not delete service (error " +
                    std::to_string(Platform::ToNumber(deleted)) + ")");
        return deleted;
    }
    return Error::Success;
}

Error InstallService() {
    const auto manager = Service::Manager::Connect();
    if (!manager) {
        ShowNoServiceManager();
        return Error::FailedServiceControllerConnect;
    }
    if (manager->IsInstalled(kServiceName))
        return Error::Success;

    std::error_code failure;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure || executable.native().size() >= PATH_MAX) {
        ShowMessage("Could not find the path of this executable for the service unit");
        return Error::FileNotFound;
    }

    const Service::ServiceConfig config = InstalledServiceConfig(executable);
    CreateWritableDirectories(config);
    const Error created = manager->Create(config);
    if (created != Error::Success) {
        ShowMessage("Could not install service (error " +
                    std::to_string(Platform::ToNumber(created)) + ")");
        return created;
    }
    return Error::Success;
}

std::wstring AppIdKeyPath(const ClassesLocation& classes) {
    return classes.prefix + kAppIdRegistrationKey;
}

// Drops the LocalService value; a registration that was never made is not an error.
Error DeleteLocalServiceValue(const ClassesLocation& classes) {
    const Error deleted =
        Registry::DeleteValue(classes.root, AppIdKeyPath(classes), kLocalServiceValue);
    if (deleted == Error::Success || deleted == Error::FileNotFound)
        return Error::Success;
    return ShowRegistryFailure(deleted, "Could not delete the LocalService value of " +
                                            KeyName(classes.root, AppIdKeyPath(classes)));
}

Error Unregister(RegistrationSwitch registrationSwitch) {
    if (const Error removed = RemoveService(); removed != Error::Success)
        return removed;
    // The registry script adds no keys, so its remove mode has nothing to undo.
    return DeleteLocalServiceValue(ClassesFor(registrationSwitch));
}

Error Register(RegistrationSwitch registrationSwitch) {
    if (const Error removed = RemoveService(); removed != Error::Success)
        return removed;
    const ClassesLocation classes = ClassesFor(registrationSwitch);
    if (const Error created = Registry::CreateKey(classes.root, AppIdKeyPath(classes));
        created != Error::Success) {
        return ShowRegistryFailure(
            created, "Could not create " + KeyName(classes.root, AppIdKeyPath(classes)));
    }
    return DeleteLocalServiceValue(classes);
}

Error RegisterAsService() {
    if (const Error registered = Register(RegistrationSwitch::Service);
        registered != Error::Success) {
        return registered;
    }
    std::vector<std::uint8_t> name = Platform::WideToUtf16Le(kServiceName);
    name.insert(name.end(), {0, 0});
    const Error written =
        Registry::SetValue(Registry::Root::ClassesRoot, kAppIdRegistrationKey, kLocalServiceValue,
                           Registry::Value{Registry::ValueType::String, std::move(name)});
    if (written != Error::Success) {
        return ShowRegistryFailure(written,
                                   "Could not set the LocalService value of " +
                                       KeyName(Registry::Root::ClassesRoot, kAppIdRegistrationKey));
    }
    return InstallService();
}

int ToExitCode(Error error) {
    return NorvakNetworkTrackingService::ToExitCode(Platform::ToNumber(error));
}

}  // namespace

std::optional<RegistrationSwitch> RegistrationSwitchOf(std::string_view arg) {
    const std::size_t prefix = arg.starts_with("--")                          ? 2
                               : arg.starts_with("-") || arg.starts_with("/") ? 1
                                                                              : 0;
    if (prefix == 0 || arg.size() == prefix)
        return std::nullopt;
    const std::wstring name = Platform::Utf8ToWideLossy(arg.substr(prefix));
    for (const auto& candidate : kSwitches) {
        if (Platform::EqualsIgnoreCase(name, candidate.name))
            return candidate.value;
    }
    return std::nullopt;
}

std::optional<RegistrationSwitch> FindRegistrationSwitch(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (const auto found = RegistrationSwitchOf(arg))
            return found;
    }
    return std::nullopt;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    bool help = false;
    bool version = false;
    CommandLine result;
    for (const std::string& arg : args) {
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "/?") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg.starts_with("-") && !RegistrationSwitchOf(arg)) {
            result.action = CommandLine::Action::Refuse;
            result.refusedArgument = arg;
            return result;
        }
    }
    if (help) {
        result.action = CommandLine::Action::Help;
    } else if (version) {
        result.action = CommandLine::Action::Version;
    } else if (const auto registrationSwitch = FindRegistrationSwitch(args)) {
        result.action = CommandLine::Action::Register;
        result.registrationSwitch = *registrationSwitch;
    }
    return result;
}

std::optional<int> AnswerCommandLine(const std::vector<std::string>& args) {
    const CommandLine commandLine = ParseCommandLine(args);
    switch (commandLine.action) {
        case CommandLine::Action::Start:
            return std::nullopt;
        case CommandLine::Action::Help:
            std::cout << UsageText();
            return 0;
        case CommandLine::Action::Version:
            std::cout << kProgramName << " (" << Platform::WideToUtf8Lossy(kServiceName) << ") "
                      << Platform::WideToUtf8Lossy(Utils::GetProductVersion()) << '\n';
            return 0;
        case CommandLine::Action::Refuse:
            std::cerr << kProgramName << ": unknown switch '" << commandLine.refusedArgument
                      << "' (" << kProgramName << " --help lists them); nothing started\n";
            return kExitUsage;
        case CommandLine::Action::Register:
            return RunRegistration(commandLine.registrationSwitch);
    }
    return kExitUsage;
}

std::string ServiceStartCommand() {
    const std::string unit = Service::UnitName(kServiceName);
    return "systemctl start " + unit.substr(0, unit.size() - std::string_view(".service").size());
}

std::string UsageText() {
    return "usage: norvaknetworktrackingservice [SWITCH]\n"
           "Without a switch the service starts: in the foreground as an ordinary process when\n"
           "registered with -RegServer (Ctrl-C stops it), or, when installed with -Service, under\n"
           "the service manager only (" +
           ServiceStartCommand() +
           ").\n"
           "Switches may start with -, -- or / and take any letter case:\n"
           "  -RegServer           register to run as an ordinary process (removes the installed\n"
           "                       service)\n"
           "  -Service             register and install the service unit\n"
           "  -UnregServer         remove the registration and the installed service\n"
           "  -RegServerPerUser    -RegServer in the current user's classes\n"
           "  -UnregServerPerUser  -UnregServer in the current user's classes\n"
           "  -h, --help           print this text\n"
           "  --version            print the product version\n"
           "Every machine-wide path lies under the machine root, NORVAK_ROOT (default /).\n";
}

int RunRegistration(RegistrationSwitch registrationSwitch) {
    switch (registrationSwitch) {
        case RegistrationSwitch::UnregServer:
        case RegistrationSwitch::UnregServerPerUser:
            return ToExitCode(Unregister(registrationSwitch));
        case RegistrationSwitch::RegServer:
        case RegistrationSwitch::RegServerPerUser:
            return ToExitCode(Register(registrationSwitch));
        case RegistrationSwitch::Service:
            return ToExitCode(RegisterAsService());
    }
    return ToExitCode(Error::InvalidParameter);
}

}  // namespace NorvakNetworkTrackingService
