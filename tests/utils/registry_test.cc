// The registry helpers' type rules: what each reader gives for each kind of stored value, and
// what the writers store.
#include "utils/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace {

using namespace RegistryValues;
using Platform::Error;
using Registry::Root;
using Registry::ValueType;

const std::wstring kKey = L"SOFTWARE\\TesraNetworks";
// The defaults differ from each value the table stores, so a reader that falls back cannot pass
// for one that read the value.
constexpr std::int32_t kDwordDefault = 777;
constexpr std::int64_t kQwordDefault = -777;
const std::wstring kTextDefault = L"default";

// One row of the table: the value to store and what the readers must then give. A reader gives its
// default for a type it does not accept, so at most one of the three results is a real one.
struct ReadCase {
    const char* label;
    std::optional<Registry::Value> stored;  // nothing: the value is missing
    std::int32_t dword;
    std::int64_t qword;
    std::wstring text;
    Error textError;
};

// GoogleTest prints a parameter through this operator, so a failing row shows its label instead of
// a dump of bytes.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.label;
}

class TypedReads : public testing::TestWithParam<ReadCase> {
  protected:
    // The value goes in as "Setting" and the test asks for "setting", so each row also checks that
    // value names match without regard to case. A row with no value still creates the key, which
    // makes it a test of a missing value, not of a missing key.
    void SetUp() override {
        if (GetParam().stored) {
            ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"Setting", *GetParam().stored),
                      Error::Success);
        } else {
            ASSERT_EQ(Registry::CreateKey(Root::LocalMachine, kKey), Error::Success);
        }
    }

    TestSupport::TempMachineRoot root_;
};

TEST_P(TypedReads, FollowTheTypeRules) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(Utils::ReadRegistryDWORD(Root::LocalMachine, kKey, L"setting", kDwordDefault),
              c.dword);
    EXPECT_EQ(Utils::ReadRegistryQWORD(Root::LocalMachine, kKey, L"setting", kQwordDefault),
              c.qword);
    EXPECT_EQ(Utils::ReadRegistryString(Root::LocalMachine, kKey, L"setting", kTextDefault),
              c.text);
    // The raw reader takes no default: on an error it must leave the caller's string alone, and
    // this start text shows whether it did.
    std::wstring raw = L"untouched";
    EXPECT_EQ(Utils::ReadRegistryStringRaw(Root::LocalMachine, kKey, L"setting", raw), c.textError);
    EXPECT_EQ(raw, c.textError == Error::Success ? c.text : L"untouched");
}

std::vector<std::uint8_t> Repeated(std::size_t characters) {
    return Terminated(std::wstring(characters, L'x'));
}

// Numbers need the exact type and size: 0xFFFFFFFB reads as -5, while four bytes of binary data
// are no DWORD. Text needs an even byte count and a terminator, though zero bytes count as empty
// text, and it ends at the first zero unit. The limit is 4096 bytes: 2047 characters and the
// terminator just fit, one more gives MoreData, and the 4098-byte DWORD gets that error too, not
// InvalidData. Labels become test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, TypedReads,
    testing::Values(
        ReadCase{"missing", std::nullopt, kDwordDefault, kQwordDefault, kTextDefault,
                 Error::FileNotFound},
        ReadCase{"dword", DWord(3600), 3600, kQwordDefault, kTextDefault, Error::InvalidData},
        ReadCase{"dword_high_bit_is_negative", DWord(0xFFFFFFFB), -5, kQwordDefault, kTextDefault,
                 Error::InvalidData},
        ReadCase{"dword_too_long", Raw(ValueType::DWord, {1, 0, 0, 0, 0}), kDwordDefault,
                 kQwordDefault, kTextDefault, Error::InvalidData},
        ReadCase{"dword_too_short", Raw(ValueType::DWord, {1, 0}), kDwordDefault, kQwordDefault,
                 kTextDefault, Error::InvalidData},
        ReadCase{"qword", QWord(0x123456789A), kDwordDefault, 0x123456789A, kTextDefault,
                 Error::InvalidData},
        ReadCase{"qword_negative", QWord(~std::uint64_t{0}), kDwordDefault, -1, kTextDefault,
                 Error::InvalidData},
        ReadCase{"binary_of_four_bytes", Raw(ValueType::Binary, {1, 0, 0, 0}), kDwordDefault,
                 kQwordDefault, kTextDefault, Error::InvalidData},
        ReadCase{"text_of_a_number", Text(L"50"), kDwordDefault, kQwordDefault, L"50",
                 Error::Success},
        ReadCase{"expand_text_unexpanded", Text(L"%TEMP%\\x", ValueType::ExpandString),
                 kDwordDefault, kQwordDefault, L"%TEMP%\\x", Error::Success},
        ReadCase{"multi_text", Text(L"a", ValueType::MultiString), kDwordDefault, kQwordDefault,
                 kTextDefault, Error::InvalidData},
        ReadCase{"text_zero_bytes", Raw(ValueType::String, {}), kDwordDefault, kQwordDefault, L"",
                 Error::Success},
        ReadCase{"text_only_terminator", Text(L""), kDwordDefault, kQwordDefault, L"",
                 Error::Success},
        ReadCase{"text_without_terminator", Raw(ValueType::String, Utf16(L"abc")), kDwordDefault,
                 kQwordDefault, kTextDefault, Error::InvalidData},
        ReadCase{"text_odd_byte_count", Raw(ValueType::String, {'a', 0, 0}), kDwordDefault,
                 kQwordDefault, kTextDefault, Error::InvalidData},
        ReadCase{"text_ends_at_inner_zero", Raw(ValueType::String, {'a', 0, 0, 0, 'b', 0, 0, 0}),
                 kDwordDefault, kQwordDefault, L"a", Error::Success},
        ReadCase{"text_filling_the_buffer", Raw(ValueType::String, Repeated(2047)), kDwordDefault,
                 kQwordDefault, std::wstring(2047, L'x'), Error::Success},
        ReadCase{"text_one_past_the_buffer", Raw(ValueType::String, Repeated(2048)), kDwordDefault,
                 kQwordDefault, kTextDefault, Error::MoreData},
        ReadCase{"dword_past_the_buffer", Raw(ValueType::DWord, std::vector<std::uint8_t>(4098)),
                 kDwordDefault, kQwordDefault, kTextDefault, Error::MoreData}),
    [](const auto& info) { return std::string(info.param.label); });

// No key exists here, unlike the "missing" row above, where the key is there without the value.
// The default comes back in both cases.
TEST(RegistryHelpers, MissingKeyGivesEveryDefault) {
    TestSupport::TempMachineRoot root;
    EXPECT_EQ(Utils::ReadRegistryDWORD(Root::LocalMachine, kKey, L"v", 5), 5);
    EXPECT_EQ(Utils::ReadRegistryQWORD(Root::LocalMachine, kKey, L"v", 6), 6);
    EXPECT_EQ(Utils::ReadRegistryString(Root::LocalMachine, kKey, L"v", L"seven"), L"seven");
}

TEST(RegistryHelpers, BinaryReadsAnyTypeAndEmptiesOnlyForAMissingValue) {
    TestSupport::TempMachineRoot root;
    std::vector<std::uint8_t> bytes{9, 9};
    EXPECT_EQ(Utils::ReadRegistryBinary(Root::LocalMachine, kKey, L"v", bytes),
              Error::FileNotFound);
    // With the key itself missing, the buffer keeps its old bytes, though the error is the same
    // FileNotFound as for a missing value, which empties it.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 9}));

    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", DWord(0x01020304)),
              Error::Success);
    EXPECT_EQ(Utils::ReadRegistryBinary(Root::LocalMachine, kKey, L"missing", bytes),
              Error::FileNotFound);
    EXPECT_TRUE(bytes.empty());
    // A binary read skips the type check: the DWORD 0x01020304 comes back as its little-endian
    // bytes. The name "V" finds "v".
    EXPECT_EQ(Utils::ReadRegistryBinary(Root::LocalMachine, kKey, L"V", bytes), Error::Success);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{4, 3, 2, 1}));

    // One byte cannot be UTF-16 text, and the text readers refuse an odd count, yet the binary
    // reader hands it over as it is.
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"odd", Raw(ValueType::String, {1})),
              Error::Success);
    EXPECT_EQ(Utils::ReadRegistryBinary(Root::LocalMachine, kKey, L"odd", bytes), Error::Success);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{1});
}

TEST(RegistryHelpers, WritersCreateTheKeyPathAndStoreTheirType) {
    TestSupport::TempMachineRoot root;
    const std::wstring deep = L"SOFTWARE\\A\\B\\C";
    ASSERT_TRUE(Utils::WriteRegistryString(Root::LocalMachine, deep, L"MachineGUID", L"{G}"));
    ASSERT_TRUE(Utils::WriteRegistryQWORD(Root::LocalMachine, deep, L"UTCTimeFirstUpload", -2));

    // Reading back below the helpers shows the stored type as well as the bytes, which a helper's
    // own reader would hide.
    Registry::Value value;
    ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, deep, L"MachineGUID", value),
              Error::Success);
    EXPECT_EQ(value, Text(L"{G}"));
    ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, deep, L"UTCTimeFirstUpload", value),
              Error::Success);
    // ~1 is 0xFFFFFFFFFFFFFFFE, the two's complement form of -2, so the sign survives as plain
    // bits.
    EXPECT_EQ(value, QWord(~std::uint64_t{1}));
    EXPECT_EQ(Utils::ReadRegistryQWORD(Root::LocalMachine, deep, L"UTCTimeFirstUpload", 0), -2);
    EXPECT_EQ(Utils::ReadRegistryString(Root::LocalMachine, deep, L"MachineGUID", L""), L"{G}");
}

TEST(RegistryHelpers, WritersReportFailure) {
    TestSupport::TempMachineRoot root;
    // A line break in the value name or a tab in the key path makes the write fail. These two come
    // before the file below is put in place, since after that a write fails whatever its names.
    EXPECT_FALSE(Utils::WriteRegistryString(Root::LocalMachine, kKey, L"bad\nname", L"x"));
    EXPECT_FALSE(Utils::WriteRegistryQWORD(Root::LocalMachine, L"bad\tkey", L"v", 1));

    // A file where the registry directory belongs: nothing can be written, and reads default.
    std::filesystem::create_directories(root.Path() / "var/lib");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next write is tried.
    std::ofstream(root.Path() / "var/lib/norvak") << "not a directory";
    EXPECT_FALSE(Utils::WriteRegistryString(Root::LocalMachine, kKey, L"v", L"x"));
    EXPECT_FALSE(Utils::WriteRegistryQWORD(Root::LocalMachine, kKey, L"v", 1));
    EXPECT_EQ(Utils::ReadRegistryString(Root::LocalMachine, kKey, L"v", L"d"), L"d");
}

}  // namespace
