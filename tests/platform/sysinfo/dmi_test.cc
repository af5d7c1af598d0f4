/*
 * Writes DMI attributes into a fake sysfs and checks the model and maker read back from them.
 */
#include "platform/sysinfo/dmi.h"

#include <gtest/gtest.h>

#include "tests/support/fake_sysfs.h"

namespace Platform::SysInfo {
namespace {

TEST(Dmi, ReadsModelAndMakerWithoutTheLineEnd) {
    TestSupport::FakeSysfs sysfs;
    sysfs.Write("class/dmi/id/product_name", "ThinkBook 14 G2\n");
    sysfs.Write("class/dmi/id/sys_vendor", "Acme Computers Inc.\n");
    EXPECT_EQ(ReadSystemModel(), "ThinkBook 14 G2");
    EXPECT_EQ(ReadSystemManufacturer(), "Acme Computers Inc.");
}

TEST(Dmi, MissingDmiGivesNothingAndEmptyStaysEmpty) {
    TestSupport::FakeSysfs sysfs;
    EXPECT_EQ(ReadSystemModel(), std::nullopt);
    EXPECT_EQ(ReadSystemManufacturer(), std::nullopt);
    // The attribute now exists but holds just a line end, which gives an empty string, distinct
    // from the nullopt of a missing file.
    sysfs.Write("class/dmi/id/product_name", "\n");
    EXPECT_EQ(ReadSystemModel(), "");
}

}  // namespace
}  // namespace Platform::SysInfo
