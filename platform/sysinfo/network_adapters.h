#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform::SysInfo {

// The platform's interface type numbers that the machine facts distinguish.
inline constexpr std::uint32_t kAdapterTypeOther = 1;
inline constexpr std::uint32_t kAdapterTypeEthernet = 6;
inline constexpr std::uint32_t kAdapterTypePpp = 23;
inline constexpr std::uint32_t kAdapterTypeLoopback = 24;
inline constexpr std::uint32_t kAdapterTypeIeee80211 = 71;
inline constexpr std::uint32_t kAdapterTypeTunnel = 131;

// One network interface of the machine. A plain value; any thread.
struct NetworkAdapter {
    std::string name;         // interface name, e.g. "wlp2s0"
    std::uint32_t type = 0;   // one of the kAdapterType numbers
    std::string description;  // DescribeNetworkInterface (adapter_description.h)
};

// Every interface under <SysfsRoot()>/class/net, ordered by name; empty when there is none or
// the directory cannot be read. The type comes from the interface's "type" attribute (the ARP
// hardware type): Ethernet is 6 unless the interface is wireless (it has a "wireless" or
// "phy80211" entry), which makes it 71, as are the 802.11 hardware types; loopback is 24, PPP
// 23, IP tunnels 131, anything else 1. Stateless; any thread.
std::vector<NetworkAdapter> ListNetworkAdapters();

}  // namespace Platform::SysInfo
