#include "platform/trace/checked_blocks.h"

#include <algorithm>
#include <type_traits>

#include "platform/trace/read_at.h"

namespace Platform::Trace::detail {
namespace {

// How many slots have a block header inside a file of this size.
std::uint64_t SlotsReached(const FileHeader& header, std::uint64_t fileSize) {
    if (fileSize < kHeaderSize + kBlockHeaderSize)
        return 0;
    // A file that ends right after the first block header gives 0 / blockSize + 1 = 1 slot, and
    // blockSize more bytes give 2. The test above keeps the unsigned subtraction from wrapping.
    return std::min<std::uint64_t>(
        header.blockCount, (fileSize - kHeaderSize - kBlockHeaderSize) / header.blockSize + 1);
}

}  // namespace

std::optional<WriterCounters> ReadWriterCounters(const FileHeader& header,
                                                 const std::uint8_t* headerBytes) {
    static_assert(std::is_trivially_copyable_v<SharedState>);
    SharedState state;
    // The check and the returned values rest on this one copy, and memcpy accepts bytes of any
    // alignment.
    std::memcpy(&state, headerBytes + kSharedStateOffset, sizeof state);
    if (state.check != StateCheck(state))
        return std::nullopt;
    const bool started = state.nextBlockSequence != 0;
    // Before the first block no bytes may be in use; afterwards the used size includes the block
    // header and cannot exceed the block.
    if (started ? state.blockUsed < kBlockHeaderSize || state.blockUsed > header.blockSize
                : state.blockUsed != 0)
        return std::nullopt;
    return WriterCounters{state.nextBlockSequence, state.nextRecordSequence, state.blockUsed};
}

void CheckedBlocks::Forget() {
    slots_.clear();
    counters_.reset();
    fileSize_ = 0;
    ++generation_;
    letGo_ = false;
}

bool CheckedBlocks::Refresh(int fd, const FileHeader& header, std::uint64_t fileSize,
                            const std::optional<WriterCounters>& counters,
                            const std::atomic<bool>& closed) {
    ++pass_;
    // Counters that went back, or a file that shrank, belong to no history this reader saw;
    // without counters nothing tells what changed.
    const bool onFromLast = counters && counters_ && fileSize >= fileSize_ &&
                            counters->nextBlockSequence >= counters_->nextBlockSequence &&
                            counters->nextRecordSequence >= counters_->nextRecordSequence &&
                            (counters->nextBlockSequence != counters_->nextBlockSequence ||
                             counters->blockUsed >= counters_->blockUsed);
    if (!onFromLast)
        Forget();
    counters_ = counters;
    fileSize_ = fileSize;
    slots_.resize(static_cast<std::size_t>(SlotsReached(header, fileSize)));
    for (std::uint64_t index = 0; index < slots_.size(); ++index) {
        // A pass that is broken off leaves an empty index, not a half-refreshed one.
        if (closed.load(std::memory_order_relaxed)) {
            Forget();
            return false;
        }
        if (NeedsReading(header, slots_[index], index))
            Read(fd, header, index);
    }
    return true;
}

bool CheckedBlocks::NeedsReading(const FileHeader& header, const Slot& slot,
                                 std::uint64_t index) const {
    if (!slot.checked || slot.suspect || !counters_)
        return true;
    // Block n goes to slot n % blockCount. With 8 slots and next 21, slot 2 has had blocks 2, 10
    // and 18: 2 + (20 - 2) / 8 * 8 = 18. The test of next against index keeps that subtraction
    // from wrapping.
    const std::uint64_t next = counters_->nextBlockSequence;
    if (next <= index)
        return false;  // no writer has started a block in this slot
    // The latest block the writers started in this slot.
    const std::uint64_t expected =
        index + (next - 1 - index) / header.blockCount * header.blockCount;
    // An empty sequence, left by a header that did not decode, differs from any number, so such a
    // slot is tried again.
    if (slot.sequence != expected)
        return true;
    // A sealed block was complete when scanned; a new block in its slot is caught by the sequence
    // test above.
    if (slot.sealed)
        return false;
    // Being written when it was read: finished since, or grown past what was scanned.
    return expected + 1 < next || slot.resume < counters_->blockUsed;
}

// Rescans one slot. If it still holds the block seen before and is not suspect, the scan resumes
// where the last one stopped and only appends. Otherwise it starts at the first record and
// replaces the list only if it differs, so rereading the same content leaves the generation alone.
void CheckedBlocks::Read(int fd, const FileHeader& header, std::uint64_t index) {
    Slot& slot = slots_[index];
    const std::uint64_t offset = header.BlockOffset(index);
    // No more than the file holds: a hostile header cannot make a pass allocate beyond it.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(header.blockSize, fileSize_ - offset));
    block_.resize(wanted);
    const std::size_t read = ReadAt(fd, block_.data(), wanted, offset);
    const std::optional<std::uint64_t> sequence =
        read >= kBlockHeaderSize ? DecodeBlockHeader(header, index, block_.data()) : std::nullopt;
    slot.checked = true;
    slot.readInPass = pass_;
    // Without a valid header the slot's old records are dropped, but it still counts as read in
    // this pass.
    if (!sequence) {
        if (!slot.records.empty())
            ++generation_;
        slot = Slot{};
        slot.checked = true;
        slot.readInPass = pass_;
        return;
    }
    const bool grown = slot.sequence == sequence && !slot.suspect;
    // Called for each record as it joins the slot's list.
    const auto note = [&slot](const RecordLocation& location, const RecordLocation* before) {
        slot.lowest = std::min(slot.lowest.value_or(UINT64_MAX), location.sequence);
        // Sequences 7, 8, 9 are consecutive; after 7, 9 the flag stays false until a list starts
        // over with no record before.
        slot.consecutive =
            before == nullptr || (slot.consecutive && location.sequence == before->sequence + 1);
    };
    BlockScan scan;
    if (grown) {
        const std::size_t before = slot.records.size();
        scan = ScanBlock(block_.data(), read, slot.resume, offset,
                         [&](const RecordLocation& location) {
                             // Noted before it is appended, while back() is still the record
                             // before it.
                             note(location, slot.records.empty() ? nullptr : &slot.records.back());
                             slot.records.push_back(location);
                         });
        if (slot.records.size() != before)
            ++generation_;
    } else {
        scanned_.clear();
        scan = ScanBlock(block_.data(), read, kBlockHeaderSize, offset,
                         [this](const RecordLocation& location) { scanned_.push_back(location); });
        if (scanned_ != slot.records) {
            slot.records.swap(scanned_);
            // note can only lower this value, so the old list's lowest must go first.
            slot.lowest.reset();
            for (std::size_t i = 0; i < slot.records.size(); ++i)
                note(slot.records[i], i == 0 ? nullptr : &slot.records[i - 1]);
            ++generation_;
        }
    }
    slot.sequence = sequence;
    slot.resume = scan.resume;
    slot.suspect = scan.suspect;
    // The counters were read before the block: a later block started then means this one was
    // complete, as writers finish a record before they let another start a block.
    slot.sealed = counters_ && *sequence + 1 < counters_->nextBlockSequence;
}

bool CheckedBlocks::HeaderHolds(int fd, const FileHeader& header, std::uint64_t index,
                                std::uint64_t sequence) {
    std::uint8_t bytes[kBlockHeaderSize];
    // A header that does not decode gives an empty optional, which equals no sequence.
    return ReadAt(fd, bytes, sizeof bytes, header.BlockOffset(index)) == sizeof bytes &&
           DecodeBlockHeader(header, index, bytes) == sequence;
}

// A well-formed record is not enough: a reused slot may hold another one at the same offset, so
// sequence and timestamp must match too. Overwrites block_.
bool CheckedBlocks::RecordHolds(int fd, const RecordLocation& location) {
    block_.resize(location.length);
    return ReadAt(fd, block_.data(), location.length, location.offset) == location.length &&
           CheckedRecordLength(block_.data(), location.length) == location.length &&
           Load<std::uint64_t>(block_.data() + 16) == location.sequence &&
           Load<std::uint64_t>(block_.data() + 24) == location.timestamp;
}

// Ends when the lowest record was read or verified in this pass, or when there is none. A stale
// one has its slot reread and the search repeated, as the lowest may now be elsewhere. Read stamps
// the slot with the pass, so no slot is reread twice and the loop ends.
void CheckedBlocks::ConfirmLowest(int fd, const FileHeader& header) {
    for (;;) {
        // Slots without records compare as UINT64_MAX and so come last.
        const auto lowest =
            std::min_element(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
                return a.lowest.value_or(UINT64_MAX) < b.lowest.value_or(UINT64_MAX);
            });
        if (lowest == slots_.end() || !lowest->lowest || lowest->readInPass == pass_ ||
            (lowestConfirmedInPass_ == pass_ && lowestConfirmed_ == *lowest->lowest))
            return;
        const auto index = static_cast<std::uint64_t>(lowest - slots_.begin());
        const auto record =
            std::find_if(lowest->records.begin(), lowest->records.end(),
                         [&](const RecordLocation& r) { return r.sequence == *lowest->lowest; });
        if (HeaderHolds(fd, header, index, *lowest->sequence) && RecordHolds(fd, *record)) {
            lowest->headerInPass = pass_;
            lowestConfirmedInPass_ = pass_;
            lowestConfirmed_ = *lowest->lowest;
            return;
        }
        lowest->suspect = true;  // read it from its first record
        Read(fd, header, index);
    }
}

// True means the slot's list stands as it was; false means rereading changed it, so positions
// taken from it no longer hold. The slot must be below the size of slots_, which is not checked.
bool CheckedBlocks::ConfirmSlot(int fd, const FileHeader& header, std::uint64_t slot) {
    Slot& found = slots_[slot];
    if (found.readInPass == pass_ || found.headerInPass == pass_)
        return true;
    if (found.sequence && HeaderHolds(fd, header, slot, *found.sequence)) {
        found.headerInPass = pass_;
        return true;
    }
    const std::uint64_t generation = generation_;
    found.suspect = true;
    Read(fd, header, slot);
    return generation == generation_;
}

// Reads nothing now: the mark makes NeedsReading choose the slot in the next pass and Read start
// from its first record.
void CheckedBlocks::MarkSuspect(std::uint64_t slot) {
    slots_[slot].suspect = true;
}

// Answers from the index without touching the file, so the record may be overwritten by now unless
// ConfirmLowest has just checked it.
std::optional<std::uint64_t> CheckedBlocks::LowestSequence() const {
    std::optional<std::uint64_t> lowest;
    for (const Slot& slot : slots_)
        if (slot.lowest)
            lowest = std::min(lowest.value_or(UINT64_MAX), *slot.lowest);
    return lowest;
}

}  // namespace Platform::Trace::detail
