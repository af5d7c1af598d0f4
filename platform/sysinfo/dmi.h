#pragma once

#include <optional>
#include <string>

// The system's model and manufacturer as the firmware reports them (DMI), read from
// <SysfsRoot()>/class/dmi/id. Texts are the bytes the firmware gives, normally ASCII or UTF-8,
// without the trailing line end. Many virtual machines have no DMI: then nothing is returned.
// Stateless; any thread.
namespace Platform::SysInfo {

// class/dmi/id/product_name; nothing when it cannot be read.
std::optional<std::string> ReadSystemModel();

// class/dmi/id/sys_vendor; nothing when it cannot be read.
std::optional<std::string> ReadSystemManufacturer();

}  // namespace Platform::SysInfo
