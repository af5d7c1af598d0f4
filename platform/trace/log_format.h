#pragma once

#include <pthread.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/trace/consumer.h"
#include "platform/trace/event_types.h"
#include "platform/trace/provider.h"
#include "platform/types/guid.h"
#include "platform/types/time.h"

// The log-file format. All integers are little-endian; GUIDs are in the platform layout (32-bit,
// two 16-bit fields, eight bytes).
//
// File header, kHeaderSize bytes at offset 0:
//     0    8  magic "NVKTRLOG"
//     8    4  format version (1)
//    12    4  header size (4096)
//    16    8  session instance (random per start; blocks of another instance are stale)
//    24   16  session GUID
//    40    4  block size
//    44    4  block count
//    48    8  maximum file size
//    56    4  flags: bit 0 circular
//    60    4  session name byte count (UTF-16LE, at most 2048)
//    64    8  start time (FILETIME: 100 ns ticks since 1601-01-01 UTC)
//    72 2048  session name, UTF-16LE, zero padded
//  2120    4  CRC32C of bytes [0, 2120)
//  2176  ...  SharedState: the writers' counters, their check value and their robust
//             process-shared mutex; then the words by which writers bring a consumer's pass
//             forward (see PassSignal)
//
// Blocks of the block size follow the header; the block of sequence s lives in slot
// s % block count at kHeaderSize + slot * block size. The file grows one block at a time; a
// circular file recycles the oldest slot, a non-circular one stops taking events when every slot
// is used. Block header, 32 bytes:
//     0    4  magic "NVKB"
//     4    4  CRC32C of bytes [8, 32)
//     8    8  session instance
//    16    8  block sequence
//    24    4  block size
//    28    4  zero
// Records follow at 8-aligned offsets; the rest of a block is zero. A record never spans blocks:
//     0    4  CRC32C of bytes [4, length)
//     4    4  magic "NVKE"
//     8    4  length (without the padding to 8)
//    12    2  field count
//    14    1  level
//    15    1  opcode
//    16    8  record sequence (file-wide, increasing)
//    24    8  timestamp (FILETIME)
//    32    8  keyword
//    40   16  provider GUID
//    56    1  decoding source
//    57    1  zero
//    58    2  provider name byte count (UTF-8)
//    60    2  event name byte count (UTF-8)
//    62    2  zero
//    64       provider name, event name; then per field: in-type (2), name byte count (2), data
//             byte count (4), name (UTF-8); then the fields' data in field order.
// A reader trusts a record only when its CRC, magic, bounds and every field's data (as
// ValidFieldData defines it) check out, and a block only when its header names the file's
// instance and a sequence that belongs in its slot.
namespace Platform::Trace::detail {

static_assert(std::endian::native == std::endian::little, "the format is stored as in memory");

inline constexpr std::size_t kHeaderSize = 4096;
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr char kFileMagic[8] = {'N', 'V', 'K', 'T', 'R', 'L', 'O', 'G'};
inline constexpr std::size_t kMaxSessionNameBytes = 2048;
inline constexpr std::size_t kHeaderCrcOffset = 2120;
inline constexpr std::size_t kSharedStateOffset = 2176;

inline constexpr std::size_t kBlockHeaderSize = 32;
inline constexpr std::uint32_t kBlockMagic = 0x424B564E;  // "NVKB"
inline constexpr std::uint32_t kMinimumBlockSize = 1024;
inline constexpr std::uint32_t kMaximumBlockSize = 64u * 1024 * 1024;

inline constexpr std::size_t kRecordHeaderSize = 64;
inline constexpr std::size_t kFieldHeaderSize = 8;
inline constexpr std::uint32_t kRecordMagic = 0x454B564E;  // "NVKE"
inline constexpr std::size_t kRecordAlignment = 8;

// The writers' state in the mapped header, changed only under `mutex`; after it, the words that
// writers and a consumer share without the lock, only ever accessed through std::atomic_ref
// (their values are never trusted to place a record).
struct SharedState {
    std::uint64_t nextBlockSequence;  // sequence the next started block gets
    std::uint64_t nextRecordSequence;
    // Once the last clock stamp (stamps no longer depend on it); kept, and in the check, so that
    // files of earlier builds are continued.
    std::uint64_t reserved;
    std::uint64_t eventsLost;  // dropped by a full non-circular file or overwritten unread
    std::uint32_t blockUsed;   // bytes used in block nextBlockSequence - 1
    std::uint32_t check;       // StateCheck of the fields above, kept with every change
    alignas(64) pthread_mutex_t mutex;
    // The low 32 bits of nextBlockSequence, stored by the writer that starts a block.
    alignas(64) std::uint32_t blocksStarted;
    // blocksStarted when the consumer's current pass began.
    std::uint32_t passMark;
    // How many consumers wait for their next pass; writers wake them only then.
    std::uint32_t consumersWaiting;
    // The futex word consumers wait on: bumped and woken by the writer whose new block puts the
    // file PassDistance blocks past the mark.
    std::uint32_t passWake;
    // The low 32 bits of a block sequence: the consumer has stored every record of the blocks
    // before it (0: not known). A flush writes only the header and the blocks from it on to the
    // disk. In what was padding, so files made before it read 0.
    std::uint32_t storedBelow;
};
// The layout's size is part of the check below: a change of it starts every existing file anew.
static_assert(sizeof(SharedState) == 192);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(alignof(std::uint32_t) >= std::atomic_ref<std::uint32_t>::required_alignment);

// A check value over the counters, so that bytes written over them (not by a writer) are told
// apart from a state a writer left: a writer never places a record by a damaged state. The
// layout's size is part of it, so a file of another layout is not continued.
inline std::uint32_t StateCheck(const SharedState& state) {
    std::uint64_t mix = 0x6e766b5374617465ull;  // "nvkState"
    for (const std::uint64_t value :
         {std::uint64_t{sizeof(SharedState)}, state.nextBlockSequence, state.nextRecordSequence,
          state.reserved, state.eventsLost, std::uint64_t{state.blockUsed}}) {
        mix = (mix ^ value) * 0x9e3779b97f4a7c15ull;
        mix ^= mix >> 29;
    }
    return static_cast<std::uint32_t>(mix ^ (mix >> 32));
}
static_assert(kSharedStateOffset % 64 == 0);
static_assert(kSharedStateOffset + sizeof(SharedState) <= kHeaderSize);
inline constexpr std::size_t kEventsLostOffset = kSharedStateOffset + 24;

// The fixed description of a file, as its header holds it.
struct FileHeader {
    std::uint64_t sessionInstance = 0;
    Guid sessionGuid;
    std::wstring sessionName;
    std::uint32_t blockSize = 0;
    std::uint32_t blockCount = 0;
    std::uint64_t maximumFileSize = 0;
    bool circular = false;
    FileTime startTime;
    std::uint64_t eventsLost = 0;  // a snapshot of the shared counter

    std::uint64_t BlockOffset(std::uint64_t slot) const { return kHeaderSize + slot * blockSize; }
};

// Writes the fixed part of the header (the CRC included) into kHeaderSize bytes; the shared state
// is left for the caller. False when the session name does not fit.
bool EncodeFileHeader(const FileHeader& header, std::uint8_t* out);

// Nothing unless the bytes hold a header of this format with a valid CRC and sane geometry.
std::optional<FileHeader> DecodeFileHeader(const std::uint8_t* bytes, std::size_t size);

// The header of the open file, read and decoded as above; nothing for a file shorter than it.
std::optional<FileHeader> ReadFileHeader(int fd);

void EncodeBlockHeader(std::uint64_t instance, std::uint64_t sequence, std::uint32_t blockSize,
                       std::uint8_t* out);

// The block sequence when the header is intact and belongs to the file's instance and slot.
std::optional<std::uint64_t> DecodeBlockHeader(const FileHeader& file, std::uint64_t slot,
                                               const std::uint8_t* bytes);

// Whether the bytes are well-formed data of the in-type: fixed-size types have their size,
// strings end with their zero, counted types hold exactly their count.
bool ValidFieldData(InType type, const std::uint8_t* data, std::size_t size);

// What a writer puts into a record beside the fields.
struct RecordMetadata {
    const Guid& providerId;
    std::string_view providerName;
    const EventDescriptor& descriptor;
    std::uint64_t sequence;
    FileTime timestamp;
};

// The record's length, or nothing when a name or the field count exceeds its 16-bit count or a
// field's data is malformed.
inline std::optional<std::size_t> RecordLength(std::string_view providerName,
                                               const EventDescriptor& descriptor,
                                               const EventFields& fields) {
    if (providerName.size() > 0xFFFF || descriptor.name.size() > 0xFFFF || !fields.Writable())
        return std::nullopt;
    const std::size_t length = kRecordHeaderSize + providerName.size() + descriptor.name.size() +
                               fields.DescriptionBytes() + fields.DataBytes();
    if (length > 0xFFFFFFFFu)
        return std::nullopt;
    return length;
}

// Writes the record, CRC last, into exactly `length` bytes (from RecordLength).
void EncodeRecord(const RecordMetadata& metadata, const EventFields& fields, std::size_t length,
                  std::uint8_t* out);

inline std::size_t AlignRecord(std::size_t length) {
    return (length + kRecordAlignment - 1) & ~(kRecordAlignment - 1);
}

// The position of one checked record in the file, with its sort key.
struct RecordLocation {
    std::uint64_t timestamp;
    std::uint64_t sequence;
    std::uint64_t offset;
    std::uint32_t length;

    bool operator==(const RecordLocation&) const = default;
};

// How a scan of a block image ended.
struct BlockScan {
    // Where a later scan of the same block, grown since, goes on: just past the last record found
    // (the block's first record offset when none was). Bytes before it are not read again.
    std::size_t resume = kBlockHeaderSize;
    // Whether bytes were passed over between records found, or bytes passed over were not the
    // zeros a block starts with: damage, or a record still being written.
    bool suspect = false;
};

// Calls found(location) for every record of one block image (its header already checked) whose
// CRC and bounds hold, from offset `from` in the block (a record boundary: kBlockHeaderSize or a
// resume point of an earlier scan), scanning on at the next aligned offset after a damaged one.
// `blockOffset` is the block's place in the file, added to each record's offset in the block.
template <typename Found>
BlockScan ScanBlock(const std::uint8_t* block, std::size_t size, std::size_t from,
                    std::uint64_t blockOffset, Found found);

// Fills `record` from a checked record's bytes, reusing its storage; false when the structure
// or a field's data is malformed.
bool DecodeRecord(const std::uint8_t* bytes, std::size_t length, EventRecord& record);

// Little-endian access to the format's integers.
template <typename T>
T Load(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}
template <typename T>
void Store(std::uint8_t* bytes, T value) {
    std::memcpy(bytes, &value, sizeof value);
}

// Record validation shared by ScanBlock: the length when a record with a valid CRC starts here.
std::optional<std::uint32_t> CheckedRecordLength(const std::uint8_t* bytes, std::size_t available);

template <typename Found>
BlockScan ScanBlock(const std::uint8_t* block, std::size_t size, std::size_t from,
                    std::uint64_t blockOffset, Found found) {
    BlockScan scan;
    scan.resume = from;
    bool passedOver = false;
    std::size_t offset = from;
    while (offset + kRecordHeaderSize <= size) {
        // Most offsets passed over are the unused zeros at a block's end: no magic, no call.
        const bool magic = Load<std::uint32_t>(block + offset + 4) == kRecordMagic;
        const auto length =
            magic ? CheckedRecordLength(block + offset, size - offset) : std::nullopt;
        if (!length) {
            scan.suspect = scan.suspect || Load<std::uint64_t>(block + offset) != 0;
            passedOver = true;
            offset += kRecordAlignment;
            continue;
        }
        found(RecordLocation{Load<std::uint64_t>(block + offset + 24),
                             Load<std::uint64_t>(block + offset + 16), blockOffset + offset,
                             *length});
        scan.suspect = scan.suspect || passedOver;
        offset += AlignRecord(*length);
        scan.resume = offset;
    }
    return scan;
}

}  // namespace Platform::Trace::detail
