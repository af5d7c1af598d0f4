#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/trace/read_position.h"
#include "platform/types/guid.h"
#include "platform/types/time.h"
#include "utils/event_data.h"

namespace Utils {

// Where a consumer's events go when each must be stored exactly once: in batches, each
// committed together with the read position that includes its events, so that after a crash
// the consumer reads on exactly where the last commit ended. A store that refuses events for
// its own cause (a full disk, a read-only or missing file) holds them: the consumer keeps them
// in the log file behind the position and offers them again at the next pass.
//
// Threads: the consumer calls every function on the thread that runs its pass, one at a time;
// LoadPosition on the thread that opens it.
class EventBatchStore {
  public:
    enum class Outcome {
        Stored,  // stored, or refused for the event's own cause (reported, never offered again)
        Held,    // refused for the store's cause: the batch is abandoned and the event kept
    };

    // How one pass went, for the store to report on.
    struct PassSummary {
        std::uint64_t eventsTaken = 0;    // stored or passed over, committed
        std::uint64_t eventsLost = 0;     // overwritten in the file before they were read
        bool held = false;                // the store refused events, which stay in the file
        std::uint64_t eventsWaiting = 0;  // events left in the file behind the position
    };

    virtual ~EventBatchStore() = default;

    // The position kept by the last commit; nothing when none was kept.
    virtual std::optional<Platform::Trace::ReadPosition> LoadPosition() = 0;

    // Does the work on the event at `slot` of the next batch (counted from 0) that needs no
    // batch open, before the batch opens: called for every event of the batch in order, then
    // BeginBatch. What the store keeps per slot may be reused by the next batches; a store that
    // needs nothing ahead does nothing.
    virtual void PrepareEvent(std::size_t slot, const Platform::Guid& providerId, long opcode,
                              const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                              const EventDataList& properties) = 0;
    // Opens a batch; false (nothing open) when the store cannot take events now.
    virtual bool BeginBatch() = 0;
    // Stores the event prepared at `slot` (passed again, for what the store did not prepare).
    virtual Outcome StoreEvent(std::size_t slot, const Platform::Guid& providerId, long opcode,
                               const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                               const EventDataList& properties) = 0;
    // Stores the position with the batch's events and closes the batch; false when nothing of
    // the batch was kept (the events are offered again).
    virtual bool CommitBatch(const Platform::Trace::ReadPosition& position) = 0;
    // Closes the batch keeping nothing of it.
    virtual void AbandonBatch() = 0;

    virtual void PassEnded(const PassSummary& summary) = 0;

    // Whether a committed batch survives a power cut, so that the log file's copies of its events
    // need not reach the disk. A store that keeps nothing (or only in memory) says no.
    virtual bool CommitsDurably() { return false; }
};

}  // namespace Utils
