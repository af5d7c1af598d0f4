// The bytes of one record exactly as the format lays them out: readers, and files already
// written, depend on every one of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/trace/consumer.h"
#include "platform/trace/log_format.h"
#include "platform/types/crc32c.h"

namespace {

namespace Trace = Platform::Trace;
namespace detail = Platform::Trace::detail;
using Bytes = std::vector<std::uint8_t>;

// Appends the value's bytes, little-endian.
void Put(Bytes& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

TEST(LogFormatTest, ARecordHoldsItsHeaderNamesDescriptionsAndDataInTheirPlaces) {
    const Platform::Guid provider{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    Trace::EventDescriptor descriptor;
    descriptor.name = "Ev";
    descriptor.level = 4;
    descriptor.opcode = 7;
    descriptor.keyword = 0x1122334455667788ull;
    descriptor.decodingSource = Trace::DecodingSource::TraceLogging;
    const Trace::EventFields fields =
        Trace::EventFields().Int32("I", 0x11223344).UnicodeString("S", L"a");
    const auto length = detail::RecordLength("P", descriptor, fields);
    ASSERT_EQ(length, 93u);

    Bytes expected;
    Put(expected, 0, 4);  // the CRC, filled in below
    Put(expected, detail::kRecordMagic, 4);
    Put(expected, 93, 4);
    Put(expected, 2, 2);  // field count
    Put(expected, 4, 1);  // level
    Put(expected, 7, 1);  // opcode
    Put(expected, 0x0102030405060708ull, 8);
    Put(expected, 0x0A0B0C0D0E0F1011ull, 8);
    Put(expected, 0x1122334455667788ull, 8);
    Put(expected, 0x01020304, 4);
    Put(expected, 0x0506, 2);
    Put(expected, 0x0708, 2);
    for (std::uint8_t b = 9; b <= 16; ++b)
        Put(expected, b, 1);
    Put(expected, 3, 1);  // decoding source
    Put(expected, 0, 1);
    Put(expected, 1, 2);  // provider name bytes
    Put(expected, 2, 2);  // event name bytes
    Put(expected, 0, 2);
    for (const char c : {'P', 'E', 'v'})
        Put(expected, static_cast<std::uint8_t>(c), 1);
    // The descriptions, then the data.
    Put(expected, static_cast<std::uint16_t>(Trace::InType::Int32), 2);
    Put(expected, 1, 2);
    Put(expected, 4, 4);
    Put(expected, 'I', 1);
    Put(expected, static_cast<std::uint16_t>(Trace::InType::UnicodeString), 2);
    Put(expected, 1, 2);
    Put(expected, 4, 4);
    Put(expected, 'S', 1);
    Put(expected, 0x11223344, 4);
    Put(expected, 'a', 2);
    Put(expected, 0, 2);
    ASSERT_EQ(expected.size(), 93u);
    const std::uint32_t crc = Platform::Crc32cByTable(expected.data() + 4, expected.size() - 4);
    for (int i = 0; i < 4; ++i)
        expected[i] = static_cast<std::uint8_t>(crc >> (8 * i));

    // Written where records go: at an 8-aligned offset, over bytes that are not zero.
    alignas(8) std::uint8_t out[128];
    std::fill(std::begin(out), std::end(out), 0xEE);
    detail::EncodeRecord({provider, "P", descriptor, 0x0102030405060708ull,
                          Platform::FileTime{0x0A0B0C0D0E0F1011ull}},
                         fields, *length, out);
    EXPECT_EQ(Bytes(out, out + 93), expected);
    EXPECT_EQ(out[93], 0xEE);  // nothing beyond the length
}

// The record bytes of an event of these fields, as a writer lays them out.
Bytes Encoded(const Trace::EventFields& fields) {
    Trace::EventDescriptor descriptor;
    descriptor.name = "Ev";
    const auto length = detail::RecordLength("P", descriptor, fields);
    Bytes bytes(*length);
    detail::EncodeRecord({Platform::Guid{}, "P", descriptor, 1, Platform::FileTime{1}}, fields,
                         *length, bytes.data());
    return bytes;
}

// A reader decodes every record into the same EventRecord: a record after a longer one holds its
// own names and data only, none of the earlier one's.
TEST(LogFormatTest, ARecordDecodedOverALongerOneHoldsOnlyItsOwnNamesAndData) {
    const Bytes longer = Encoded(Trace::EventFields()
                                     .UInt32("ALongFieldNameBeyondShortStrings", 7)
                                     .UnicodeString("SecondFieldWithALongName", L"text")
                                     .UInt8("Third", 3));
    const Bytes shorter = Encoded(Trace::EventFields().UInt16("Id", 0x0102).UInt8("ŝ", 9));
    Trace::EventRecord record;
    ASSERT_TRUE(detail::DecodeRecord(longer.data(), longer.size(), record));
    ASSERT_TRUE(detail::DecodeRecord(shorter.data(), shorter.size(), record));

    ASSERT_EQ(record.properties.size(), 2u);
    ASSERT_EQ(record.propertyData.size(), 2u);
    EXPECT_EQ(record.properties[0].name, L"Id");
    EXPECT_EQ(record.properties[0].inType, Trace::InType::UInt16);
    EXPECT_EQ(record.propertyData[0], (Bytes{0x02, 0x01}));
    EXPECT_EQ(record.properties[1].name, L"\u015D");
    EXPECT_EQ(record.propertyData[1], Bytes{9});
}

}  // namespace
