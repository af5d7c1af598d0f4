#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/trace/log_format.h"

namespace Platform::Trace::detail {

// The writers' counters as a pass found them in the header: a hint of which blocks changed
// since the last pass, never proof of what the blocks hold.
struct WriterCounters {
    std::uint64_t nextBlockSequence = 0;
    std::uint64_t nextRecordSequence = 0;
    std::uint32_t blockUsed = 0;

    bool operator==(const WriterCounters&) const = default;
};

// The counters in a header's bytes (kHeaderSize of them); nothing when they fail their check or
// do not fit the file's geometry, as bytes written over them or torn by a writer would.
std::optional<WriterCounters> ReadWriterCounters(const FileHeader& header,
                                                 const std::uint8_t* headerBytes);

// What a reader has checked of one log-file instance, kept from pass to pass: per block slot the
// block found there, how far its records were scanned, and the intact records found. A refresh
// reads only the blocks that are new or changed since, as the writers' counters tell, and every
// block when the counters cannot be trusted. Records are identified by place and key only; their
// bytes are read again, and checked again, when they are delivered. One thread at a time.
class CheckedBlocks {
  public:
    // Forgets every block: the next refresh reads them all.
    void Forget();

    // Brings what is remembered up to the file as it is now (`fileSize` bytes, header as read
    // this pass): every block when nothing is remembered, the counters are missing or went back
    // or the file shrank, else the blocks the counters show as new or grown and those whose last
    // scan was suspect. False when `closed` was set meanwhile, and then everything is forgotten.
    bool Refresh(int fd, const FileHeader& header, std::uint64_t fileSize,
                 const std::optional<WriterCounters>& counters, const std::atomic<bool>& closed);

    // Rereads the block of the lowest remembered record unless this pass read it, and that
    // record, until the lowest one proves intact in a block still of its sequence.
    void ConfirmLowest(int fd, const FileHeader& header);

    // Whether the slot still holds the block remembered there (its header read again unless
    // this pass read or confirmed it); false when it did not, after reading the slot anew.
    bool ConfirmSlot(int fd, const FileHeader& header, std::uint64_t slot);

    // Has the slot read again in full by the next refresh: a record in it failed its check.
    void MarkSuspect(std::uint64_t slot);

    // Lets go of the records of every complete block whose records the position has all taken,
    // but its lowest, so that what is remembered of a file its consumer has emptied stays small:
    // the block stays checked and is not read again while it holds the same sequence, and its
    // lowest record is still confirmed for LowestSequence. The records let go of are not
    // delivered again, whatever a later position says, until a Forget.
    template <typename IsTaken>
    void ForgetTaken(IsTaken taken) {
        for (Slot& slot : slots_) {
            if (!slot.sealed || slot.suspect || slot.records.size() < 2 ||
                !std::all_of(slot.records.begin(), slot.records.end(),
                             [&](const RecordLocation& r) { return taken(r.sequence); }))
                continue;
            const auto lowest =
                std::find_if(slot.records.begin(), slot.records.end(),
                             [&](const RecordLocation& r) { return r.sequence == slot.lowest; });
            if (lowest == slot.records.end())
                continue;
            std::vector<RecordLocation> kept(lowest, lowest + 1);
            slot.records.swap(kept);
            ++generation_;
            letGo_ = true;
        }
    }

    // Frees the buffers a refresh reads and scans blocks into; the next one makes them again.
    void ReleaseBuffers() {
        std::vector<std::uint8_t>().swap(block_);
        std::vector<RecordLocation>().swap(scanned_);
    }

    // Whether ForgetTaken let go of records since the last Forget.
    bool LetGoOfTaken() const { return letGo_; }

    // The lowest sequence of a remembered record; nothing when there is none.
    std::optional<std::uint64_t> LowestSequence() const;

    // Counts every change to the remembered records, so a selection made from them can be kept
    // while it stays the same.
    std::uint64_t Generation() const { return generation_; }

    // Calls visit(records, consecutive) for the remembered records of every slot that holds
    // some, in the order they were found; consecutive tells that each one's sequence is one more
    // than the one before it.
    template <typename Visit>
    void ForEachBlock(Visit visit) const {
        for (const Slot& slot : slots_)
            if (!slot.records.empty())
                visit(slot.records, slot.consecutive);
    }

  private:
    struct Slot {
        bool checked = false;                   // read since the last Forget
        std::optional<std::uint64_t> sequence;  // of the intact block found there
        std::size_t resume = kBlockHeaderSize;  // where a scan of the grown block goes on
        bool sealed = false;   // a later block had started when it was read: it stays as read
        bool suspect = false;  // its scan passed over damage or a record being written
        std::uint64_t readInPass = 0;    // the pass that last read it
        std::uint64_t headerInPass = 0;  // the pass that last confirmed its header
        std::vector<RecordLocation> records;
        std::optional<std::uint64_t> lowest;
        bool consecutive = true;  // each record's sequence one more than the one before
    };

    bool NeedsReading(const FileHeader& header, const Slot& slot, std::uint64_t index) const;
    // Reads the slot's block and scans it: on from where its last scan ended when the same
    // block merely grew, from its first record otherwise.
    void Read(int fd, const FileHeader& header, std::uint64_t index);
    // Whether the slot's block header still names `sequence`.
    bool HeaderHolds(int fd, const FileHeader& header, std::uint64_t index, std::uint64_t sequence);
    // Whether the record is still intact where it was found, with the same key.
    bool RecordHolds(int fd, const RecordLocation& location);

    std::vector<Slot> slots_;
    std::optional<WriterCounters> counters_;  // as the last refresh found them
    std::uint64_t fileSize_ = 0;
    std::uint64_t pass_ = 0;
    std::uint64_t generation_ = 0;
    bool letGo_ = false;
    // The lowest record as ConfirmLowest last proved it intact, and in which pass.
    std::uint64_t lowestConfirmedInPass_ = 0;
    std::uint64_t lowestConfirmed_ = 0;
    std::vector<std::uint8_t> block_;      // the block being read, reused
    std::vector<RecordLocation> scanned_;  // a block's records scanned anew, reused
};

}  // namespace Platform::Trace::detail
