/*
 * Checks facts about the machine by setting up the state they are read from and comparing what the
 * getters return. The registry tests work on a temporary root and use two small helpers to reach
 * the stored value directly, so they see both the result of a call and what it left behind. Time
 * zone and locale come from environment variables set for the scope of a test, and adapters and
 * computer model from a fake sysfs tree. Most tests stand alone, but the last one depends on a
 * cache that outlives it and on the exact order of its calls.
 */
#include "machine/machine_facts.h"

#include <net/if_arp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "settings/service_names.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/registry_values.h"
#include "tests/support/system_time.h"
#include "tests/support/temp_root.h"
#include "utils/guid_text.h"

namespace NorvakNetworkTrackingService {
namespace {

namespace Registry = Platform::Registry;

// Every failure of the query gives nullopt, not just a missing value, so tests that need a value
// assert on it or compare it with an expected one.
std::optional<Registry::Value> StoredValue(const wchar_t* name) {
    Registry::Value value;
    if (Registry::QueryValue(Registry::Root::LocalMachine, kProductKey, name, value) !=
        Platform::Error::Success)
        return std::nullopt;
    return value;
}

// A failed assertion here returns from this helper only: the calling test is marked failed but
// runs on.
void Store(const wchar_t* name, const Registry::Value& value) {
    ASSERT_EQ(Registry::SetValue(Registry::Root::LocalMachine, kProductKey, name, value),
              Platform::Error::Success);
}

TEST(MachineGuid, IsCreatedOnceAsBracedTextAndReused) {
    TestSupport::TempMachineRoot root;
    const Platform::Guid first = GetMachineGUID();
    EXPECT_FALSE(first.IsZero());
    const auto stored = StoredValue(L"MachineGUID");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, Registry::ValueType::String);
    EXPECT_EQ(*stored, RegistryValues::Text(Utils::GuidToString(first)));
    // The second call must find the stored text and neither create a new GUID nor rewrite the
    // value.
    EXPECT_EQ(GetMachineGUID(), first);
    EXPECT_EQ(StoredValue(L"MachineGUID"), stored);
}

TEST(MachineGuid, EmptyTextIsReplacedByANewGuid) {
    TestSupport::TempMachineRoot root;
    Store(L"MachineGUID", RegistryValues::Text(L""));
    const Platform::Guid created = GetMachineGUID();
    EXPECT_FALSE(created.IsZero());
    // The new GUID has to replace the stored text too, or the next call would create yet another
    // one.
    EXPECT_EQ(StoredValue(L"MachineGUID"), RegistryValues::Text(Utils::GuidToString(created)));
}

TEST(MachineGuid, StoredGuidIsReadInEitherLetterCase) {
    TestSupport::TempMachineRoot root;
    Store(L"MachineGUID", RegistryValues::Text(L"{f6be081f-1a24-4515-95a5-8fbe1ab58003}"));
    EXPECT_EQ(GetMachineGUID(), Utils::StringToGuid(L"{F6BE081F-1A24-4515-95A5-8FBE1AB58003}"));
}

TEST(MachineGuid, TextThatIsNoGuidGivesZeroAndStaysUnchanged) {
    TestSupport::TempMachineRoot root;
    // The digits are well formed and only the braces are missing, so this also pins down that
    // braces are required.
    const auto notAGuid = RegistryValues::Text(L"F6BE081F-1A24-4515-95A5-8FBE1AB58003");
    Store(L"MachineGUID", notAGuid);
    // Unreadable text is not treated like a missing value: no GUID is created in its place.
    EXPECT_TRUE(GetMachineGUID().IsZero());
    EXPECT_EQ(StoredValue(L"MachineGUID"), notAGuid);
}

TEST(FirstUploadTime, IsZeroUntilSetAndKeepsEveryValue) {
    TestSupport::TempMachineRoot root;
    EXPECT_EQ(GetUTCTimeFirstUpload(), 0);
    // The second round overwrites the first. It also covers the sign: -1 is stored as the unsigned
    // 0xFFFFFFFFFFFFFFFF and must come back as -1.
    for (const std::int64_t value : {std::int64_t{1700000000}, std::int64_t{-1}}) {
        SetUTCTimeFirstUpload(value);
        EXPECT_EQ(GetUTCTimeFirstUpload(), value);
        EXPECT_EQ(StoredValue(L"UTCTimeFirstUpload"),
                  RegistryValues::QWord(static_cast<std::uint64_t>(value)));
    }
}

TEST(FirstUploadTime, ValueOfAnotherTypeReadsAsZero) {
    TestSupport::TempMachineRoot root;
    // The number itself would be valid, so only the 32-bit type can cause the zero.
    Store(L"UTCTimeFirstUpload", RegistryValues::DWord(1700000000));
    EXPECT_EQ(GetUTCTimeFirstUpload(), 0);
}

struct ZoneCase {
    const char* zone;
    std::int64_t offsetSeconds;  // time value minus true seconds since 1970
};

// GoogleTest finds this by argument-dependent lookup and prints the zone name instead of the raw
// bytes of the struct.
void PrintTo(const ZoneCase& c, std::ostream* out) {
    *out << c.zone;
}

class CurrentTimeValue : public testing::TestWithParam<ZoneCase> {};

TEST_P(CurrentTimeValue, IsUtcCalendarTimeReadAsLocalTime) {
    // Must be set before the value is taken, since the conversion depends on the zone. POSIX
    // offsets count westwards: in EST5, 12:00 UTC read as local 12:00 is really 17:00 UTC, so the
    // value is 18000 seconds too high.
    TestSupport::ScopedEnvironment zone("TZ", GetParam().zone);
    const std::int64_t before = TestSupport::UnixSecondsNow();
    const std::int64_t value = GetCurrentTimeValue();
    const std::int64_t after = TestSupport::UnixSecondsNow();
    // Less its offset, the value must lie between two readings of the clock, which allows for a
    // second that ticks over during the call.
    EXPECT_GE(value - GetParam().offsetSeconds, before);
    EXPECT_LE(value - GetParam().offsetSeconds, after);
}

// Zones without daylight-saving time, so the offset holds on any date.
INSTANTIATE_TEST_SUITE_P(Zones, CurrentTimeValue,
                         testing::Values(ZoneCase{"UTC0", 0}, ZoneCase{"EST5", 5 * 3600},
                                         ZoneCase{"JST-9", -9 * 3600}),
                         [](const testing::TestParamInfo<ZoneCase>& info) {
                             std::string name = info.param.zone;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so JST-9 becomes JST_9.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(Country, ComesFromTheLocale) {
    // LC_ALL overrides LANG and the other LC_ variables, so the locale of the host cannot affect
    // the result.
    TestSupport::ScopedEnvironment all("LC_ALL", "de_AT.UTF-8");
    EXPECT_EQ(GetCountry(), L"AT");
    TestSupport::ScopedEnvironment posix("LC_ALL", "POSIX");
    EXPECT_EQ(GetCountry(), L"");
}

struct AdapterSpec {
    const char* name;
    int hardwareType;
    bool wireless;
    std::string description;
};

struct CountCase {
    const char* name;
    std::vector<AdapterSpec> adapters;
    std::int32_t wired;
    std::int32_t wireless;
};

void PrintTo(const CountCase& c, std::ostream* out) {
    *out << c.name;
}

class MakerAdapters : public testing::TestWithParam<CountCase> {};

TEST_P(MakerAdapters, CountsDescriptionsWithTheMakerNameByType) {
    TestSupport::FakeSysfs sysfs;
    for (const AdapterSpec& adapter : GetParam().adapters)
        sysfs.AddDescribedInterface(adapter.name, adapter.hardwareType, adapter.wireless,
                                    adapter.description);
    // No case expects -7, so a count that is left unset, or added to instead of assigned, fails
    // even where zero is expected.
    std::int32_t wired = -7;
    std::int32_t wireless = -7;
    CountMakerAdapters(wired, wireless);
    EXPECT_EQ(wired, GetParam().wired);
    EXPECT_EQ(wireless, GetParam().wireless);
}

// The name matches anywhere in the description but only in this exact case. In the mixed case eth0
// and eth1 match and eth2 does not, giving two wired, and wlan0 gives one wireless. Loopback and
// PPP devices are left out even though their descriptions match.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakerAdapters,
    testing::Values(
        CountCase{"NoAdapters", {}, 0, 0},
        CountCase{"WirelessCounts", {{"wlan0", ARPHRD_ETHER, true, "Norvak Wireless 9260"}}, 0, 1},
        CountCase{"LowerCaseCountsNowhere",
                  {{"wlan0", ARPHRD_ETHER, true, "norvak Wireless 9260"},
                   {"eth0", ARPHRD_ETHER, false, "NORVAK Ethernet"}},
                  0,
                  0},
        CountCase{"WiredAndWirelessMixed",
                  {{"eth0", ARPHRD_ETHER, false, "Acme Norvak-compatible Ethernet"},
                   {"eth1", ARPHRD_ETHER, false, "Norvak Gigabit"},
                   {"eth2", ARPHRD_ETHER, false, "Other Ethernet"},
                   {"wlan0", ARPHRD_ETHER, true, "Norvak Wi-Fi"}},
                  2,
                  1},
        CountCase{"OtherTypesCountNowhere",
                  {{"lo", ARPHRD_LOOPBACK, false, "Norvak Loopback"},
                   {"ppp0", ARPHRD_PPP, false, "Norvak Modem"}},
                  0,
                  0},
        CountCase{"DescriptionThatIsNotUtf8StillCounts",
                  {{"eth0", ARPHRD_ETHER, false, "Caf\xE9 Ethernet"},
                   {"eth1", ARPHRD_ETHER, false, "Norvak R\xE9seau \xFF"}},
                  1,
                  0}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// The cache lives for the process, so this one test walks it from empty to full.
TEST(ComputerSystem, IsQueriedAgainWhileIncompleteThenCached) {
    // A test that filled in both facts earlier in the same process would break this one, because a
    // complete cache is not read again.
    TestSupport::FakeSysfs sysfs;
    // Without DMI every call queries again; threads doing so at once must not race.
    std::vector<std::thread> threads;
    std::atomic<int> nonEmpty{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                if (!GetModel().empty() || !GetManufacturer().empty())
                    ++nonEmpty;
            }
        });
    }
    // All threads must have ended before the files are written, or a late query could see them and
    // raise the count.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(nonEmpty, 0);

    sysfs.Write("class/dmi/id/product_name", "Model One\n");
    EXPECT_EQ(GetModel(), L"Model One");
    EXPECT_EQ(GetManufacturer(), L"");
    // The model is cached but the maker is still missing, so the next call reads both again.
    sysfs.Write("class/dmi/id/product_name", "Model Two\n");
    sysfs.Write("class/dmi/id/sys_vendor", "Maker \xC4 GmbH\n");
    // This call does the second read, so the model checked next is already the new one. The byte
    // C4 is not valid UTF-8 before a space and becomes U+FFFD, and the line end is dropped.
    EXPECT_EQ(GetManufacturer(), L"Maker \uFFFD GmbH");
    EXPECT_EQ(GetModel(), L"Model Two");
    // Both known: the files are not read again.
    sysfs.Write("class/dmi/id/product_name", "Model Three\n");
    // With the maker file gone and the model changed, another read would show in at least one of
    // the two checks below.
    std::filesystem::remove(sysfs.Sysfs() / "class/dmi/id/sys_vendor");
    EXPECT_EQ(GetModel(), L"Model Two");
    EXPECT_EQ(GetManufacturer(), L"Maker \uFFFD GmbH");
}

}  // namespace
}  // namespace NorvakNetworkTrackingService
