/*
 * Turns file headers, block headers and event records into fixed byte layouts and back, with a
 * CRC-32C guarding each of the three. The encoders fill the bytes first and store the CRC last;
 * decoding compares magic and CRC before it believes the other values. Records are read in two
 * steps: CheckedRecordLength proves the length and checksum, then DecodeRecord walks the contents
 * relying on that length. Offsets are written out as numbers on both sides, so a change to an
 * encoder needs the same change in its decoder.
 */
#include "platform/trace/log_format.h"

#include <algorithm>
#include <vector>

#include "platform/trace/read_at.h"
#include "platform/types/crc32c.h"
#include "platform/types/text.h"

namespace Platform::Trace::detail {
namespace {

// Stored member by member, at 0, 4, 6 and 8, so the layout in the file does not depend on how the
// compiler lays out Guid. EncodeRecord packs the same 16 bytes itself, and LoadGuid reads both.
void StoreGuid(std::uint8_t* out, const Guid& guid) {
    Store(out, guid.data1);
    Store(out + 4, guid.data2);
    Store(out + 6, guid.data3);
    std::memcpy(out + 8, guid.data4.data(), 8);
}

Guid LoadGuid(const std::uint8_t* bytes) {
    Guid guid;
    guid.data1 = Load<std::uint32_t>(bytes);
    guid.data2 = Load<std::uint16_t>(bytes + 4);
    guid.data3 = Load<std::uint16_t>(bytes + 6);
    std::memcpy(guid.data4.data(), bytes + 8, 8);
    return guid;
}

// Names are ASCII in practice; widen those without a decoder, into the storage `out` already
// has (assigning from a byte range would build a temporary string first).
void AssignWide(std::wstring& out, const std::uint8_t* bytes, std::size_t size) {
    // An ASCII byte has the same value as its wide character, so a plain copy is enough. An empty
    // name takes this branch too and leaves `out` empty.
    if (std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b < 0x80; })) {
        out.resize(size);
        std::copy(bytes, bytes + size, out.begin());
        return;
    }
    out = Utf8ToWideLossy(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// Nothing means that the type has no single size, and ValidFieldData then judges the data by its
// contents.
std::optional<std::size_t> FixedSize(InType type) {
    switch (type) {
        case InType::Int8:
        case InType::UInt8:
            return 1;
        case InType::Int16:
        case InType::UInt16:
            return 2;
        case InType::Int32:
        case InType::UInt32:
        case InType::Float:
        case InType::Boolean:
        case InType::HexInt32:
            return 4;
        case InType::Int64:
        case InType::UInt64:
        case InType::Double:
        case InType::Pointer:
        case InType::FileTime:
        case InType::HexInt64:
            return 8;
        case InType::Guid:
        case InType::SystemTime:
            return 16;
        default:
            return std::nullopt;
    }
}

}  // namespace

bool EncodeFileHeader(const FileHeader& header, std::uint8_t* out) {
    const std::vector<std::uint8_t> name = WideToUtf16Le(header.sessionName);
    // The limit counts UTF-16 bytes, not characters. It is tested before the first store, so a
    // refused name leaves `out` untouched.
    if (name.size() > kMaxSessionNameBytes)
        return false;
    // This also clears the shared state, which lies inside the header, so CreateLogFile must
    // encode the header before it initialises the lock there.
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kFileMagic, sizeof kFileMagic);
    Store(out + 8, kFormatVersion);
    Store(out + 12, static_cast<std::uint32_t>(kHeaderSize));
    Store(out + 16, header.sessionInstance);
    StoreGuid(out + 24, header.sessionGuid);
    Store(out + 40, header.blockSize);
    Store(out + 44, header.blockCount);
    Store(out + 48, header.maximumFileSize);
    Store(out + 56, static_cast<std::uint32_t>(header.circular ? 1 : 0));
    Store(out + 60, static_cast<std::uint32_t>(name.size()));
    Store(out + 64, header.startTime.ticks);
    std::memcpy(out + 72, name.data(), name.size());
    Store(out + kHeaderCrcOffset, Crc32c(out, kHeaderCrcOffset));
    return true;
}

std::optional<FileHeader> DecodeFileHeader(const std::uint8_t* bytes, std::size_t size) {
    // The size test comes first because the comparisons after it read up to the end of the CRC.
    if (size < kHeaderSize || std::memcmp(bytes, kFileMagic, sizeof kFileMagic) != 0 ||
        Load<std::uint32_t>(bytes + 8) != kFormatVersion ||
        Load<std::uint32_t>(bytes + 12) != kHeaderSize ||
        Load<std::uint32_t>(bytes + kHeaderCrcOffset) != Crc32c(bytes, kHeaderCrcOffset))
        return std::nullopt;
    FileHeader header;
    header.sessionInstance = Load<std::uint64_t>(bytes + 16);
    header.sessionGuid = LoadGuid(bytes + 24);
    header.blockSize = Load<std::uint32_t>(bytes + 40);
    header.blockCount = Load<std::uint32_t>(bytes + 44);
    header.maximumFileSize = Load<std::uint64_t>(bytes + 48);
    header.circular = (Load<std::uint32_t>(bytes + 56) & 1) != 0;
    const auto nameBytes = Load<std::uint32_t>(bytes + 60);
    header.startTime.ticks = Load<std::uint64_t>(bytes + 64);
    // EncodeFileHeader stores nothing here but the zeros of its memset, so a new file starts with
    // no events lost.
    header.eventsLost = Load<std::uint64_t>(bytes + kEventsLostOffset);
    // A matching CRC does not prove usable settings. A block count of zero would make the modulo
    // in DecodeBlockHeader divide by zero, and the product is taken in 64 bits because 65,536
    // blocks of 65,536 bytes would come to 0 in 32.
    if (nameBytes > kMaxSessionNameBytes || header.blockSize < kMinimumBlockSize ||
        header.blockSize > kMaximumBlockSize || header.blockSize % kRecordAlignment != 0 ||
        header.blockCount == 0 ||
        kHeaderSize + std::uint64_t{header.blockCount} * header.blockSize > header.maximumFileSize)
        return std::nullopt;
    header.sessionName = Utf16LeToWide(bytes + 72, nameBytes);
    return header;
}

// A file shorter than the header, a failed read and a header that does not decode all give
// nothing; the caller cannot tell them apart.
std::optional<FileHeader> ReadFileHeader(int fd) {
    std::vector<std::uint8_t> bytes(kHeaderSize);
    if (ReadAt(fd, bytes.data(), bytes.size(), 0) != bytes.size())
        return std::nullopt;
    return DecodeFileHeader(bytes.data(), bytes.size());
}

void EncodeBlockHeader(std::uint64_t instance, std::uint64_t sequence, std::uint32_t blockSize,
                       std::uint8_t* out) {
    std::memset(out, 0, kBlockHeaderSize);
    Store(out, kBlockMagic);
    Store(out + 8, instance);
    Store(out + 16, sequence);
    Store(out + 24, blockSize);
    // Covers everything from byte 8 on, including the zeroed remainder; the magic in front is
    // compared directly instead.
    Store(out + 4, Crc32c(out + 8, kBlockHeaderSize - 8));
}

// A block counts only in the slot its sequence maps to: with 4 blocks, sequence 9 belongs in slot
// 1 and is refused in slot 2. An earlier round's block, such as sequence 5 in slot 1, still
// decodes, so callers must compare the returned sequence with the one they expect.
std::optional<std::uint64_t> DecodeBlockHeader(const FileHeader& file, std::uint64_t slot,
                                               const std::uint8_t* bytes) {
    const auto sequence = Load<std::uint64_t>(bytes + 16);
    if (Load<std::uint32_t>(bytes) != kBlockMagic ||
        Load<std::uint32_t>(bytes + 4) != Crc32c(bytes + 8, kBlockHeaderSize - 8) ||
        Load<std::uint64_t>(bytes + 8) != file.sessionInstance ||
        Load<std::uint32_t>(bytes + 24) != file.blockSize || sequence % file.blockCount != slot)
        return std::nullopt;
    return sequence;
}

bool ValidFieldData(InType type, const std::uint8_t* data, std::size_t size) {
    if (const auto fixed = FixedSize(type))
        return size == *fixed;
    switch (type) {
        case InType::UnicodeString:
            // The smallest valid value is the two-byte terminator alone, an empty string.
            return size >= 2 && size % 2 == 0 && data[size - 2] == 0 && data[size - 1] == 0;
        case InType::AnsiString:
            return size >= 1 && data[size - 1] == 0;
        case InType::Binary:
        case InType::CountedAnsiString:
            // The data start with a 16-bit count of the bytes after it: 7 bytes in all must carry
            // the count 5. Testing for two bytes first keeps both the load and the subtraction in
            // range.
            return size >= 2 && Load<std::uint16_t>(data) == size - 2;
        case InType::CountedString:
            return size >= 2 && Load<std::uint16_t>(data) == size - 2 && size % 2 == 0;
        default:
            return true;  // in-types without a fixed layout carry whatever bytes they were given
    }
}

void EncodeRecord(const RecordMetadata& metadata, const EventFields& fields, std::size_t length,
                  std::uint8_t* out) {
    // The header after the CRC goes out as one 4-byte and seven 8-byte stores, the way the CRC
    // reads it back just after: a load that matches one store takes its bytes straight from it,
    // one that spans several waits until they reach the cache.
    const EventDescriptor& descriptor = metadata.descriptor;
    const Guid& provider = metadata.providerId;
    Store(out + 4, kRecordMagic);
    // Length 100, 3 fields, level 4 and opcode 1 give 0x0104000300000064. DecodeRecord finds the
    // count at byte 12, the level at 14 and the opcode at 15.
    Store(out + 8, std::uint64_t{static_cast<std::uint32_t>(length)} |
                       std::uint64_t{static_cast<std::uint16_t>(fields.Count())} << 32 |
                       std::uint64_t{descriptor.level} << 48 |
                       std::uint64_t{descriptor.opcode} << 56);
    Store(out + 16, metadata.sequence);
    Store(out + 24, metadata.timestamp.ticks);
    Store(out + 32, descriptor.keyword);
    Store(out + 40, std::uint64_t{provider.data1} | std::uint64_t{provider.data2} << 32 |
                        std::uint64_t{provider.data3} << 48);
    Store(out + 48, Load<std::uint64_t>(provider.data4.data()));
    // Puts the source in byte 56 and the name sizes at 58 and 60. The casts keep 16 bits, so
    // longer names must be refused before this point.
    Store(out + 56,
          std::uint64_t{static_cast<std::uint8_t>(descriptor.decodingSource)} |
              std::uint64_t{static_cast<std::uint16_t>(metadata.providerName.size())} << 16 |
              std::uint64_t{static_cast<std::uint16_t>(descriptor.name.size())} << 32);
    std::uint8_t* cursor = out + kRecordHeaderSize;
    const auto append = [&cursor](const void* data, std::size_t size) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size != 0)
            std::memcpy(cursor, data, size);
        cursor += size;
    };
    append(metadata.providerName.data(), metadata.providerName.size());
    append(descriptor.name.data(), descriptor.name.size());
    fields.Encode(cursor);
    // Last, because it covers everything after itself up to `length`; alignment padding behind the
    // record is left out.
    Store(out, Crc32c(out + 4, length - 4));
}

std::optional<std::uint32_t> CheckedRecordLength(const std::uint8_t* bytes, std::size_t available) {
    if (available < kRecordHeaderSize || Load<std::uint32_t>(bytes + 4) != kRecordMagic)
        return std::nullopt;
    const auto length = Load<std::uint32_t>(bytes + 8);
    // The lower bound keeps `length - 4` from wrapping, and the upper one keeps the CRC inside the
    // buffer.
    if (length < kRecordHeaderSize || length > available ||
        Load<std::uint32_t>(bytes) != Crc32c(bytes + 4, length - 4))
        return std::nullopt;
    return length;
}

// `length` must come from CheckedRecordLength: below the header size, the first subtraction would
// wrap. When this returns false, `record` may already be partly overwritten.
bool DecodeRecord(const std::uint8_t* bytes, std::size_t length, EventRecord& record) {
    const auto fieldCount = Load<std::uint16_t>(bytes + 12);
    const auto providerNameBytes = Load<std::uint16_t>(bytes + 58);
    const auto eventNameBytes = Load<std::uint16_t>(bytes + 60);
    std::size_t cursor = kRecordHeaderSize;
    if (length - cursor < std::size_t{providerNameBytes} + eventNameBytes)
        return false;
    record.providerId = LoadGuid(bytes + 40);
    record.providerName.assign(reinterpret_cast<const char*>(bytes + cursor), providerNameBytes);
    cursor += providerNameBytes;
    record.eventName.assign(reinterpret_cast<const char*>(bytes + cursor), eventNameBytes);
    cursor += eventNameBytes;
    record.level = bytes[14];
    record.opcode = bytes[15];
    record.keyword = Load<std::uint64_t>(bytes + 32);
    record.timestamp.ticks = Load<std::uint64_t>(bytes + 24);
    record.sequence = Load<std::uint64_t>(bytes + 16);
    record.decodingSource = static_cast<DecodingSource>(bytes[56]);

    record.properties.resize(fieldCount);
    record.propertyData.resize(fieldCount);
    // All descriptions precede all data. Two fields with names of 4 and 6 bytes put the data 2 *
    // kFieldHeaderSize + 10 bytes after `cursor`.
    std::size_t dataCursor = cursor;
    // First pass: the descriptions, and where the data begin.
    for (std::size_t i = 0; i < fieldCount; ++i) {
        if (length - dataCursor < kFieldHeaderSize)
            return false;
        const auto nameBytes = Load<std::uint16_t>(bytes + dataCursor + 2);
        dataCursor += kFieldHeaderSize;
        if (length - dataCursor < nameBytes)
            return false;
        dataCursor += nameBytes;
    }
    // Second pass: `cursor` goes over the descriptions again, already bounded by the first pass,
    // while `dataCursor` moves through the data in step.
    for (std::size_t i = 0; i < fieldCount; ++i) {
        const auto type = static_cast<InType>(Load<std::uint16_t>(bytes + cursor));
        const auto nameBytes = Load<std::uint16_t>(bytes + cursor + 2);
        const auto dataBytes = Load<std::uint32_t>(bytes + cursor + 4);
        cursor += kFieldHeaderSize;
        // The bound is tested first, since ValidFieldData reads the data it is given.
        if (length - dataCursor < dataBytes || !ValidFieldData(type, bytes + dataCursor, dataBytes))
            return false;
        record.properties[i].inType = type;
        AssignWide(record.properties[i].name, bytes + cursor, nameBytes);
        cursor += nameBytes;
        record.propertyData[i].assign(bytes + dataCursor, bytes + dataCursor + dataBytes);
        dataCursor += dataBytes;
    }
    // Bytes left over mean that the sizes do not add up to the record, so it is refused.
    return dataCursor == length;
}

}  // namespace Platform::Trace::detail
