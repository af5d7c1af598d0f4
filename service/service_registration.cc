#include "service/service_registration.h"

#include <climits>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "platform/types/text.h"
#include "service/exit_code.h"
#include "service/service_names.h"
#include "service/service_unit.h"

namespace NorvakNetworkTrackingService {
namespace {

using Platform::Error;
namespace Registry = Platform::Registry;
namespace Service = Platform::Service;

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
void ShowMessage(const char* text) {
    std::cerr << Platform::WideToUtf8Lossy(kServiceName) << ": " << text << '\n';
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

Error RemoveService() {
    const auto manager = Service::Manager::Connect();
    if (!manager) {
        ShowMessage("Could not open Service Manager");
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
        ShowMessage("Could not delete service");
        return deleted;
    }
    return Error::Success;
}

Error InstallService() {
    const auto manager = Service::Manager::Connect();
    if (!manager) {
        ShowMessage("Could not open Service Manager");
        return Error::FailedServiceControllerConnect;
    }
    if (manager->IsInstalled(kServiceName))
        return Error::Success;

    std::error_code failure;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure || executable.native().size() >= PATH_MAX)
        return Error::FileNotFound;

    const Service::ServiceConfig config = InstalledServiceConfig(executable);
    CreateWritableDirectories(config);
    const Error created = manager->Create(config);
    if (created != Error::Success) {
        ShowMessage("Could not start service");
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
    return deleted == Error::FileNotFound ? Error::Success : deleted;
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
        return created;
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
    if (written != Error::Success)
        return written;
    return InstallService();
}

int ToExitCode(Error error) {
    return NorvakNetworkTrackingService::ToExitCode(Platform::ToNumber(error));
}

}  // namespace

std::optional<RegistrationSwitch> FindRegistrationSwitch(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/'))
            continue;
        const std::wstring name = Platform::Utf8ToWideLossy(std::string_view(arg).substr(1));
        for (const auto& candidate : kSwitches) {
            if (Platform::EqualsIgnoreCase(name, candidate.name))
                return candidate.value;
        }
    }
    return std::nullopt;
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
