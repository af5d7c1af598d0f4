/*
 * Builds network interfaces in a fake sysfs and checks the adapters listed from them: their type,
 * their order and their description. A description is taken from the first source that has one:
 * the udev record, the PCI or USB id database, the firmware label, and last the interface name.
 * Each test writes just the sources it needs, so that the one under test has to supply the answer.
 */
#include "platform/sysinfo/network_adapters.h"

#include <net/if_arp.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/fake_sysfs.h"

namespace Platform::SysInfo {
namespace {

TEST(NetworkAdapters, NoInterfacesGiveAnEmptyList) {
    TestSupport::FakeSysfs sysfs;
    EXPECT_TRUE(ListNetworkAdapters().empty());
    // A missing "class/net" and an empty one must both give an empty list.
    std::filesystem::create_directories(sysfs.Sysfs() / "class/net");
    EXPECT_TRUE(ListNetworkAdapters().empty());
}

struct TypeCase {
    const char* name;
    // The raw content of the sysfs attribute, line end included.
    std::string typeAttribute;
    const char* wirelessEntry;  // nullptr: none
    std::uint32_t expected;
};

void PrintTo(const TypeCase& c, std::ostream* out) {
    *out << c.name;
}

class AdapterType : public testing::TestWithParam<TypeCase> {};

TEST_P(AdapterType, FollowsHardwareTypeAndWirelessEntries) {
    const TypeCase& c = GetParam();
    TestSupport::FakeSysfs sysfs;
    sysfs.Write("class/net/if0/type", c.typeAttribute);
    if (c.wirelessEntry != nullptr)
        std::filesystem::create_directories(sysfs.Sysfs() / "class/net/if0" / c.wirelessEntry);
    const auto adapters = ListNetworkAdapters();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].type, c.expected);
}

// A wireless entry turns type 1 from Ethernet into wireless but leaves 772 as loopback, so it
// refines Ethernet without overriding other types. Type 803 is wireless without such an entry.
// Text that is not a number gives the "other" type, and the adapter stays in the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterType,
    testing::Values(TypeCase{"Ethernet", "1\n", nullptr, kAdapterTypeEthernet},
                    TypeCase{"WirelessEntry", "1\n", "wireless", kAdapterTypeIeee80211},
                    TypeCase{"Phy80211Entry", "1\n", "phy80211", kAdapterTypeIeee80211},
                    TypeCase{"MonitorMode", "803\n", nullptr, kAdapterTypeIeee80211},
                    TypeCase{"Loopback", "772\n", nullptr, kAdapterTypeLoopback},
                    TypeCase{"Ppp", "512\n", nullptr, kAdapterTypePpp},
                    TypeCase{"Gre", "778\n", nullptr, kAdapterTypeTunnel},
                    TypeCase{"WirelessEntryOnLoopback", "772\n", "wireless", kAdapterTypeLoopback},
                    TypeCase{"Unknown", "65534\n", nullptr, kAdapterTypeOther},
                    TypeCase{"Unreadable", "ether\n", nullptr, kAdapterTypeOther}),
    [](const testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

TEST(NetworkAdapters, AreOrderedByName) {
    TestSupport::FakeSysfs sysfs;
    // Added out of name order, so the result cannot merely follow creation.
    sysfs.AddInterface("wlan0", ARPHRD_ETHER, true);
    sysfs.AddInterface("eth1", ARPHRD_ETHER);
    sysfs.AddInterface("lo", ARPHRD_LOOPBACK);
    const auto adapters = ListNetworkAdapters();
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[0].name, "eth1");
    EXPECT_EQ(adapters[1].name, "lo");
    EXPECT_EQ(adapters[2].name, "wlan0");
    EXPECT_EQ(adapters[2].type, kAdapterTypeIeee80211);
}

// A pci.ids excerpt: one device id under two vendors, subsystem lines, comments.
constexpr const char* kPciIds =
    "# pci.ids excerpt\n"
    "1d6a  Other Vendor\n"
    "\t2723  Not This One\n"
    "8086  Norvak Corporation\n"
    "\t1533  Norvak Gigabit Ethernet\n"
    "# a comment inside the vendor\n"
    "\t2723  Norvak Wi-Fi 6 AX\n"
    "\t\t8086 0084  Norvak Wi-Fi 6 AX (Subsystem)\n"
    "8087  Next Vendor\n"
    "\t9999  Unrelated\n"
    "C 02  Network controller\n";

// The placeholder keeps the index in range and makes a wrong number of adapters readable in the
// failed comparison.
std::string OnlyDescription() {
    const auto adapters = ListNetworkAdapters();
    return adapters.size() == 1 ? adapters[0].description : "<not one adapter>";
}

TEST(AdapterDescription, ComesFromTheUdevRecordFirst) {
    TestSupport::FakeSysfs sysfs;
    sysfs.AddInterface("wlp2s0", ARPHRD_ETHER, true);
    sysfs.Write("class/net/wlp2s0/device/vendor", "0x8086\n");
    sysfs.Write("class/net/wlp2s0/device/device", "0x2723\n");
    // This database also knows the device and would give "Norvak Corporation Norvak Wi-Fi 6 AX",
    // so the result below shows that udev is asked first.
    sysfs.WriteUnderRoot("usr/share/misc/pci.ids", kPciIds);
    // udev names the record of a network device "n" followed by its interface index, so "n1" must
    // match the index of the interface added above.
    sysfs.WriteUnderRoot("run/udev/data/n1",
                         "I:123\nE:ID_VENDOR_FROM_DATABASE=Norvak Ltd\n"
                         "E:ID_MODEL_FROM_DATABASE=Wireless 9000\nG:systemd\n");
    EXPECT_EQ(OnlyDescription(), "Norvak Ltd Wireless 9000");
}

TEST(AdapterDescription, ComesFromThePciIdsWithoutUdev) {
    TestSupport::FakeSysfs sysfs;
    sysfs.AddInterface("wlp2s0", ARPHRD_ETHER, true);
    sysfs.Write("class/net/wlp2s0/device/vendor", "0x8086\n");
    sysfs.Write("class/net/wlp2s0/device/device", "0x2723\n");
    // A different directory from the one used in the udev test; the database is looked for in
    // both.
    sysfs.WriteUnderRoot("usr/share/hwdata/pci.ids", kPciIds);
    // Device 2723 is listed under 1d6a too, but only the block of vendor 8086 counts. The comment
    // inside that block does not end it, and the subsystem line with two tabs is not taken for a
    // device.
    EXPECT_EQ(OnlyDescription(), "Norvak Corporation Norvak Wi-Fi 6 AX");

    // With an unknown device id the vendor's name is used alone.
    sysfs.Write("class/net/wlp2s0/device/device", "0x4444\n");
    EXPECT_EQ(OnlyDescription(), "Norvak Corporation");
    // A device id listed only under the next vendor is not taken for this one.
    sysfs.Write("class/net/wlp2s0/device/device", "0x9999\n");
    EXPECT_EQ(OnlyDescription(), "Norvak Corporation");
}

TEST(AdapterDescription, ComesFromTheUsbIdsOfTheParentDevice) {
    TestSupport::FakeSysfs sysfs;
    const auto usbDevice = sysfs.Sysfs() / "devices/usb1/1-1";
    // USB ids are written without the "0x" that the PCI attributes carry.
    sysfs.Write("devices/usb1/1-1/idVendor", "0bda\n");
    sysfs.Write("devices/usb1/1-1/idProduct", "8153\n");
    std::filesystem::create_directories(usbDevice / "1-1:1.0");
    const auto interface = sysfs.AddInterface("enx00e04c", ARPHRD_ETHER);
    // The link leads to the USB interface directory, which has no ids of its own; they are found
    // one level up, in the device.
    std::filesystem::create_directory_symlink(usbDevice / "1-1:1.0", interface / "device");
    sysfs.WriteUnderRoot("usr/share/misc/usb.ids",
                         "0bda  Norvak Semiconductor Corp.\n\t8153  USB 10/100/1000 LAN\n");
    EXPECT_EQ(OnlyDescription(), "Norvak Semiconductor Corp. USB 10/100/1000 LAN");
}

TEST(AdapterDescription, FallsBackToLabelThenName) {
    TestSupport::FakeSysfs sysfs;
    sysfs.AddInterface("eno1", ARPHRD_ETHER);
    sysfs.Write("class/net/eno1/device/vendor", "0x8086\n");
    sysfs.Write("class/net/eno1/device/device", "0x1533\n");
    // No ids database: the firmware label, then the name.
    sysfs.Write("class/net/eno1/device/label", "Onboard LAN\n");
    EXPECT_EQ(OnlyDescription(), "Onboard LAN");
    // The PCI ids are still there, but without a database they give no text, so the name is all
    // that remains.
    std::filesystem::remove(sysfs.Sysfs() / "class/net/eno1/device/label");
    EXPECT_EQ(OnlyDescription(), "eno1");
}

}  // namespace
}  // namespace Platform::SysInfo
