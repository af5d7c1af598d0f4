/*
 * Turns an interface's sysfs directory into a readable description by falling through a chain of
 * sources. Each helper answers nullopt for a missing or unusable source, which sends
 * DescribeNetworkInterface on to the next. The last step needs no file at all, only the
 * directory's own name.
 */
#include "platform/sysinfo/adapter_description.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/root/machine_root.h"
#include "platform/sysinfo/attribute_file.h"
#include "platform/sysinfo/hardware_ids.h"

namespace Platform::SysInfo {
namespace {

std::string JoinNames(const std::string& vendor, const std::string& model) {
    // At least one part is empty here, so plain concatenation gives the other without a stray
    // blank. Two empty parts give an empty string, which FromUdevDatabase turns into nullopt.
    if (vendor.empty() || model.empty())
        return vendor + model;
    return vendor + ' ' + model;
}

std::optional<std::string> FromUdevDatabase(const std::filesystem::path& interfaceDirectory) {
    const auto index = detail::ReadAttribute(interfaceDirectory / "ifindex");
    if (!index || index->empty())
        return std::nullopt;
    // The record is keyed by interface index, not by name: an ifindex of 3 leads to
    // run/udev/data/n3.
    const auto record = detail::ReadAttribute(UnderRoot("run/udev/data") / ("n" + *index));
    if (!record)
        return std::nullopt;
    constexpr std::string_view kVendor = "E:ID_VENDOR_FROM_DATABASE=";
    constexpr std::string_view kModel = "E:ID_MODEL_FROM_DATABASE=";
    std::string vendor;
    std::string model;
    std::istringstream lines(*record);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(kVendor))
            vendor = line.substr(kVendor.size());
        else if (line.starts_with(kModel))
            model = line.substr(kModel.size());
    }
    std::string description = JoinNames(vendor, model);
    return description.empty() ? std::nullopt : std::optional(std::move(description));
}

// A hexadecimal id attribute, with or without the "0x" of PCI attributes.
std::optional<std::uint16_t> ReadId(const std::filesystem::path& path) {
    const auto text = detail::ReadAttribute(path);
    if (!text)
        return std::nullopt;
    std::string_view digits = *text;
    // from_chars takes no base prefix: on "0x8086" it would stop after the first 0 and the end
    // check below would reject the text.
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.remove_prefix(2);
    std::uint16_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id, 16);
    // The whole text must be one number of at most 16 bits: "8086" passes, "80g6" stops early and
    // "18086" is out of range.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return id;
}

std::optional<std::string> FromHardwareIds(const std::filesystem::path& interfaceDirectory) {
    const std::filesystem::path device = interfaceDirectory / "device";
    const auto pciVendor = ReadId(device / "vendor");
    const auto pciDevice = ReadId(device / "device");
    // Once both PCI ids are read the answer is final: a vendor missing from the database gives
    // nullopt without a try at the USB ids.
    if (pciVendor && pciDevice)
        return LookUpHardwareName(HardwareBus::Pci, *pciVendor, *pciDevice);
    // A USB network device is an interface of a USB device, whose ids sit one level up.
    const auto usbVendor = ReadId(device / ".." / "idVendor");
    const auto usbProduct = ReadId(device / ".." / "idProduct");
    if (usbVendor && usbProduct)
        return LookUpHardwareName(HardwareBus::Usb, *usbVendor, *usbProduct);
    return std::nullopt;
}

}  // namespace

std::string DescribeNetworkInterface(const std::filesystem::path& interfaceDirectory) {
    if (auto description = FromUdevDatabase(interfaceDirectory))
        return *description;
    if (auto description = FromHardwareIds(interfaceDirectory))
        return *description;
    if (auto label = detail::ReadAttribute(interfaceDirectory / "device" / "label");
        label && !label->empty())
        return *label;
    // A path that ends in a slash has an empty filename and would give an empty description.
    return interfaceDirectory.filename().string();
}

}  // namespace Platform::SysInfo
