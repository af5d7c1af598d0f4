#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Names of PCI and USB devices from the hardware ids databases that the pci.ids and usb.ids
// files hold, looked for under the machine root at usr/share/misc/ and then usr/share/hwdata/
// (so a test gives its own under NORVAK_ROOT). The files are read at every call. Stateless; any
// thread.
//
// The files' layout: a vendor line is four hexadecimal digits, blanks and the vendor's name; the
// device lines that follow it start with one tab, four hexadecimal digits, blanks and the
// device's name; lines with two tabs (subsystems) and lines starting with '#' are skipped, and
// any other line ends the vendor's block.
namespace Platform::SysInfo {

enum class HardwareBus { Pci, Usb };

// "<vendor name> <device name>", or the vendor's name alone when the device is not listed;
// nothing when no ids file can be read or the vendor is not listed.
std::optional<std::string> LookUpHardwareName(HardwareBus bus, std::uint16_t vendor,
                                              std::uint16_t device);

}  // namespace Platform::SysInfo
