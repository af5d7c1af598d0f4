#pragma once

#include <filesystem>
#include <string>

namespace Platform::SysInfo {

// The human-readable description of a network interface, from the first of these that gives
// one:
//   1. the udev database record of the interface, <root>/run/udev/data/n<ifindex>: its
//      properties ID_VENDOR_FROM_DATABASE and ID_MODEL_FROM_DATABASE, joined by a blank;
//   2. the ids databases (hardware_ids.h) for the device's PCI ids (device/vendor and
//      device/device, "0x8086") or USB ids (device/../idVendor and device/../idProduct, "8086");
//   3. the device's firmware label (device/label);
//   4. the interface's name.
// A fake sysfs tree for tests gives a description by any of these; a real machine by the udev
// record wherever udev runs. The bytes are returned as the sources hold them (normally UTF-8).
// Stateless; any thread.
std::string DescribeNetworkInterface(const std::filesystem::path& interfaceDirectory);

}  // namespace Platform::SysInfo
