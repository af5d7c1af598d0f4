/*
 * Reads single DMI attributes afresh at each call; ReadDmiAttribute turns a name into its path
 * below the sysfs root and passes on nullopt for an unreadable file.
 */
#include "platform/sysinfo/dmi.h"

#include "platform/root/machine_root.h"
#include "platform/sysinfo/attribute_file.h"

namespace Platform::SysInfo {
namespace {

std::optional<std::string> ReadDmiAttribute(const char* name) {
    return detail::ReadAttribute(SysfsRoot() / "class/dmi/id" / name);
}

}  // namespace

std::optional<std::string> ReadSystemModel() {
    return ReadDmiAttribute("product_name");
}

std::optional<std::string> ReadSystemManufacturer() {
    return ReadDmiAttribute("sys_vendor");
}

}  // namespace Platform::SysInfo
