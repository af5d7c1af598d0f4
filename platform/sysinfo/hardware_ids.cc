/*
 * Looks up vendor and device names by scanning an ids text file line by line. LookUpHardwareName
 * picks the file, LookUpInFile goes first to the vendor's line and then through that vendor's
 * block, and ParseIdLine decodes single lines. The scan stops at the device or at the end of the
 * block.
 */
#include "platform/sysinfo/hardware_ids.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>

#include "platform/root/machine_root.h"

namespace Platform::SysInfo {
namespace {

// The id of a line "xxxx  name" and its name; nothing for any other line.
std::optional<std::pair<std::uint16_t, std::string_view>> ParseIdLine(std::string_view line) {
    // Six characters are the least that fit: four digits, a blank and one character of name.
    if (line.size() < 6 || line[4] != ' ')
        return std::nullopt;
    std::uint16_t id = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + 4, id, 16);
    if (error != std::errc() || end != line.data() + 4)
        return std::nullopt;
    std::string_view name = line.substr(4);
    // For a rest of blanks alone find_first_not_of gives npos; min cuts that to the size, as
    // remove_prefix must not go beyond it.
    name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
    if (name.empty())
        return std::nullopt;
    return std::pair{id, name};
}

std::optional<std::string> LookUpInFile(std::ifstream& file, std::uint16_t vendor,
                                        std::uint16_t device) {
    std::string line;
    std::optional<std::string> vendorName;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!vendorName) {
            const auto parsed = ParseIdLine(line);
            if (parsed && parsed->first == vendor)
                vendorName = std::string(parsed->second);
            continue;
        }
        if (line.empty() || line[0] == '#' || line.starts_with("\t\t"))
            continue;
        // Another vendor's line: the device is not listed, so the vendor's name alone is returned.
        if (line[0] != '\t')
            break;
        const auto parsed = ParseIdLine(std::string_view(line).substr(1));
        if (parsed && parsed->first == device)
            return *vendorName + ' ' + std::string(parsed->second);
    }
    return vendorName;
}

}  // namespace

std::optional<std::string> LookUpHardwareName(HardwareBus bus, std::uint16_t vendor,
                                              std::uint16_t device) {
    const char* fileName = bus == HardwareBus::Pci ? "pci.ids" : "usb.ids";
    for (const char* directory : {"usr/share/misc", "usr/share/hwdata"}) {
        std::ifstream file(UnderRoot(directory) / fileName);
        // The first file that opens decides; a vendor missing from it is not sought in the second
        // directory.
        if (file)
            return LookUpInFile(file, vendor, device);
    }
    return std::nullopt;
}

}  // namespace Platform::SysInfo
