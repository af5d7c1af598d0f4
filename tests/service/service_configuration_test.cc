/*
 * Stores values under the service's configuration key of a temporary machine root and checks what
 * the two configuration readers make of them. With nothing stored they give the defaults. A table
 * of single stored values then shows which are kept and which are replaced by the default. Each
 * test creates its TempMachineRoot before it touches the registry, so no test sees a value left by
 * another.
 */
#include "service/service_configuration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "settings/service_names.h"
#include "tests/support/printable_text.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace NorvakNetworkTrackingService {
namespace {

namespace Registry = Platform::Registry;
using RegistryValues::DWord;
using RegistryValues::Text;

// Needs a live TempMachineRoot in the caller. A failed ASSERT_EQ returns from this helper only, so
// the test still goes on to its own expectations.
void SetSetting(const wchar_t* name, const Registry::Value& value) {
    ASSERT_EQ(Registry::SetValue(Registry::Root::LocalMachine, kServiceConfigKey, name, value),
              Platform::Error::Success);
}

TEST(ServiceConfiguration, MissingKeyGivesEveryDefault) {
    TestSupport::TempMachineRoot root;
    const ServiceConfiguration configuration = ReadServiceConfiguration();
    // Seven days: 7 * 24 * 3600 = 604800 seconds.
    EXPECT_EQ(configuration.saveAndUploadIntervalSec, 604800);
    EXPECT_EQ(configuration.initialMaxDelayToStartSec, 300);
    EXPECT_EQ(configuration.maxFilesToSave, 100);
    EXPECT_EQ(configuration.maxUploadRetries, 4);
    EXPECT_EQ(ReadDebugSleepServiceStart(), 0);
}

struct CorrectionCase {
    const wchar_t* name;
    Registry::Value stored;
    // A pointer to member, so that one test body can check whichever field the setting feeds.
    std::int32_t ServiceConfiguration::*field;
    std::int32_t expected;
};

// The setting and the value stored for it: its type number and data bytes in hex.
void PrintTo(const CorrectionCase& c, std::ostream* out) {
    *out << TestSupport::PrintableText(c.name) << " type " << static_cast<unsigned>(c.stored.type)
         << " data";
    // High half of the byte first, then the low half: 0x1F prints as "1F", and 0x07 keeps its
    // leading zero.
    for (const std::uint8_t byte : c.stored.data)
        *out << ' ' << "0123456789ABCDEF"[byte >> 4] << "0123456789ABCDEF"[byte & 15];
}

class ServiceConfigurationCorrection : public testing::TestWithParam<CorrectionCase> {};

TEST_P(ServiceConfigurationCorrection, ReadsAndCorrects) {
    TestSupport::TempMachineRoot root;
    const CorrectionCase& c = GetParam();
    SetSetting(c.name, c.stored);
    EXPECT_EQ(ReadServiceConfiguration().*c.field, c.expected);
}

// As a signed 32-bit number 0xFFFFFFFB is -5 and 0x80000000 is the lowest value, and both fall
// back to the default. Zero does so for the two times, but MaxUploadRetries keeps it. A value of
// another type is not converted: the text "50" gives 100, and a QWORD of 1 gives 4. Each setting
// also has a valid number that differs from its default, which a reader that ignored the registry
// would fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceConfigurationCorrection,
    testing::Values(
        CorrectionCase{L"SaveAndUploadIntervalSec", DWord(0),
                       &ServiceConfiguration::saveAndUploadIntervalSec, 604800},
        CorrectionCase{L"SaveAndUploadIntervalSec", DWord(0xFFFFFFFB),
                       &ServiceConfiguration::saveAndUploadIntervalSec, 604800},
        CorrectionCase{L"SaveAndUploadIntervalSec", DWord(3600),
                       &ServiceConfiguration::saveAndUploadIntervalSec, 3600},
        CorrectionCase{L"InitialMaxDelayToStartSec", DWord(0),
                       &ServiceConfiguration::initialMaxDelayToStartSec, 300},
        CorrectionCase{L"InitialMaxDelayToStartSec", DWord(0x80000000),
                       &ServiceConfiguration::initialMaxDelayToStartSec, 300},
        CorrectionCase{L"InitialMaxDelayToStartSec", DWord(7),
                       &ServiceConfiguration::initialMaxDelayToStartSec, 7},
        CorrectionCase{L"MaxFilesToSave", Text(L"50"), &ServiceConfiguration::maxFilesToSave, 100},
        CorrectionCase{L"MaxFilesToSave", DWord(0xFFFFFFFF), &ServiceConfiguration::maxFilesToSave,
                       100},
        CorrectionCase{L"MaxFilesToSave", DWord(50), &ServiceConfiguration::maxFilesToSave, 50},
        CorrectionCase{L"MaxUploadRetries", DWord(0), &ServiceConfiguration::maxUploadRetries, 0},
        CorrectionCase{L"MaxUploadRetries", DWord(0xFFFFFFFF),
                       &ServiceConfiguration::maxUploadRetries, 4},
        CorrectionCase{L"MaxUploadRetries", DWord(9), &ServiceConfiguration::maxUploadRetries, 9},
        CorrectionCase{L"MaxUploadRetries",
                       Registry::Value{Registry::ValueType::QWord, {1, 0, 0, 0, 0, 0, 0, 0}},
                       &ServiceConfiguration::maxUploadRetries, 4}));

TEST(ServiceConfiguration, DebugSleepIsTakenAsStored) {
    TestSupport::TempMachineRoot root;
    SetSetting(L"Debug_SleepServiceStart", DWord(5000));
    // Differs from the 0 given for a missing key, so the result must come from the stored value.
    EXPECT_EQ(ReadDebugSleepServiceStart(), 5000);
}

}  // namespace
}  // namespace NorvakNetworkTrackingService
