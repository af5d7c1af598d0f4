/*
 * Builds the list of network interfaces from the entries of sysfs class/net. ListNetworkAdapters
 * takes each name from the entry itself, the type from AdapterType and the text from
 * DescribeNetworkInterface. Attributes that cannot be read lead to fallback values, so an
 * incomplete interface is still listed.
 */
#include "platform/sysinfo/network_adapters.h"

#include <net/if_arp.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/root/machine_root.h"
#include "platform/sysinfo/adapter_description.h"
#include "platform/sysinfo/attribute_file.h"

namespace Platform::SysInfo {
namespace {

bool IsWireless(const std::filesystem::path& interfaceDirectory) {
    // The error_code overload keeps exists from throwing; an entry that cannot be checked counts
    // as absent.
    std::error_code ignored;
    return std::filesystem::exists(interfaceDirectory / "wireless", ignored) ||
           std::filesystem::exists(interfaceDirectory / "phy80211", ignored);
}

std::uint32_t AdapterType(const std::filesystem::path& interfaceDirectory) {
    const auto text = detail::ReadAttribute(interfaceDirectory / "type");
    unsigned hardwareType = 0;
    if (!text ||
        std::from_chars(text->data(), text->data() + text->size(), hardwareType).ec != std::errc())
        return kAdapterTypeOther;
    switch (hardwareType) {
        case ARPHRD_ETHER:
            // Linux wireless interfaces commonly report the Ethernet hardware type, so the number
            // alone cannot tell them apart.
            return IsWireless(interfaceDirectory) ? kAdapterTypeIeee80211 : kAdapterTypeEthernet;
        case ARPHRD_IEEE80211:
        case ARPHRD_IEEE80211_PRISM:
        case ARPHRD_IEEE80211_RADIOTAP:
            return kAdapterTypeIeee80211;
        case ARPHRD_LOOPBACK:
            return kAdapterTypeLoopback;
        case ARPHRD_PPP:
            return kAdapterTypePpp;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
            return kAdapterTypeTunnel;
        default:
            return kAdapterTypeOther;
    }
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters() {
    std::vector<NetworkAdapter> adapters;
    std::error_code error;
    // increment(error) is used because ++ would throw. A directory that cannot be opened gives an
    // empty list; an error midway ends the loop and keeps the adapters gathered so far.
    for (std::filesystem::directory_iterator entries(SysfsRoot() / "class/net", error), end;
         !error && entries != end; entries.increment(error)) {
        const std::filesystem::path& directory = entries->path();
        adapters.push_back({directory.filename().string(), AdapterType(directory),
                            DescribeNetworkInterface(directory)});
    }
    // Names compare character by character, so "eth10" comes before "eth2".
    std::ranges::sort(adapters, {}, &NetworkAdapter::name);
    return adapters;
}

}  // namespace Platform::SysInfo
