// One pass of ETWConsumerHelper: the events the read position has not taken, delivered in
// batches that are committed together with the position.
#include <exception>
#include <string>

#include "platform/trace/log_file.h"
#include "utils/etw_consumer_helper.h"
#include "utils/event_log.h"

namespace Utils {

using Clock = std::chrono::steady_clock;
using Platform::Trace::ReadPosition;

class ETWConsumerHelper::Pass {
  public:
    enum class End { Finished, CommitFailed };

    Pass(ETWConsumerHelper& owner, std::optional<Clock::time_point> deadline,
         std::uint64_t eventsOneByOne)
        : owner_(owner),
          deadline_(deadline),
          eventsOneByOne_(eventsOneByOne),
          position_(owner.committedPosition) {}

    // Reads the file once; Finished also when the store held events or the deadline passed.
    End Run() {
        owner_.reader->Process(
            position_,
            [this](const Platform::Trace::LogFileReader::PassOutline& outline) {
                Outline(outline);
            },
            [this](const Platform::Trace::EventRecord& record) { return Deliver(record); });
        if (end_ == End::Finished && !summary_.held)
            CommitPendingChanges();
        return end_;
    }

    const EventBatchStore::PassSummary& Summary() const { return summary_; }
    std::uint64_t FailedBatchEvents() const { return failedBatchEvents_; }
    std::uint64_t Instance() const { return instance_; }

  private:
    void Outline(const Platform::Trace::LogFileReader::PassOutline& outline) {
        instance_ = outline.sessionInstance;
        if (position_.Instance() != outline.sessionInstance) {
            // A file started anew: what the old one still held is gone with it.
            position_.Reset(outline.sessionInstance);
            changed_ = true;
        }
        if (outline.lowestSequence) {
            const std::uint64_t lost = position_.TakeAllBelow(*outline.lowestSequence);
            lostPending_ += lost;
            changed_ = changed_ || lost > 0;
        }
    }

    bool Deliver(const Platform::Trace::EventRecord& record) {
        if (!owner_.traceOpen.load(std::memory_order_relaxed))
            return false;
        if (summary_.held) {
            // Counted for the report only: these stay in the file for the next pass.
            ++summary_.eventsWaiting;
            return true;
        }
        if (deadline_ && Clock::now() >= *deadline_) {
            ++summary_.eventsWaiting;
            return true;
        }
        if (!ETWConsumerHelper::Decode(record, event_)) {
            position_.Take(record.sequence);
            changed_ = true;
            return true;
        }
        if (!batchOpen_ && !OpenBatch()) {
            Hold();
            return true;
        }
        if (StoreEvent() == EventBatchStore::Outcome::Held) {
            Hold();
            return true;
        }
        position_.Take(record.sequence);
        changed_ = true;
        ++batchEvents_;
        if (eventsOneByOne_ > 0 || batchEvents_ >= kMaxEventsPerBatch ||
            Clock::now() - batchStart_ >= kMaxBatchDuration) {
            if (!CommitBatch())
                return false;
        }
        return true;
    }

    EventBatchStore::Outcome StoreEvent() {
        EventBatchStore* store = owner_.batchStore;
        if (store != nullptr) {
            return store->StoreEvent(event_.providerId, event_.opcode, event_.localTime,
                                     event_.nanoseconds, event_.properties);
        }
        if (owner_.eventHandler) {
            try {
                owner_.eventHandler(event_.providerId, event_.opcode, event_.localTime,
                                    event_.nanoseconds, event_.properties);
            } catch (const std::exception&) {
                // The handler gives up on this one event; the pass goes on with the next.
            }
        }
        return EventBatchStore::Outcome::Stored;
    }

    bool OpenBatch() {
        if (owner_.batchStore != nullptr && !owner_.batchStore->BeginBatch())
            return false;
        batchOpen_ = true;
        batchEvents_ = 0;
        batchStart_ = Clock::now();
        return true;
    }

    // Commits the open batch with the position. A refused commit in batches ends the pass for
    // a replay one event at a time; refused for a single event, the store holds it.
    bool CommitBatch() {
        batchOpen_ = false;
        const bool committed =
            owner_.batchStore == nullptr || owner_.batchStore->CommitBatch(position_);
        if (committed) {
            owner_.committedPosition = position_;
            summary_.eventsTaken += batchEvents_;
            summary_.eventsLost += lostPending_;
            lostPending_ = 0;
            changed_ = false;
            if (eventsOneByOne_ > 0)
                eventsOneByOne_ -= std::min<std::uint64_t>(eventsOneByOne_, batchEvents_);
            return true;
        }
        position_ = owner_.committedPosition;
        lostPending_ = 0;
        if (eventsOneByOne_ > 0) {
            summary_.held = true;
            return true;
        }
        failedBatchEvents_ = batchEvents_;
        end_ = End::CommitFailed;
        return false;
    }

    void Hold() {
        if (batchOpen_ && owner_.batchStore != nullptr)
            owner_.batchStore->AbandonBatch();
        summary_.eventsWaiting += batchOpen_ ? batchEvents_ + 1 : 1;
        batchOpen_ = false;
        position_ = owner_.committedPosition;
        lostPending_ = 0;
        summary_.held = true;
    }

    // Commits what the pass changed without storing (the last batch, events passed over,
    // records counted lost, a new instance).
    void CommitPendingChanges() {
        if (batchOpen_) {
            CommitBatch();
            return;
        }
        if (!changed_)
            return;
        if (!OpenBatch()) {
            summary_.held = true;
            position_ = owner_.committedPosition;
            return;
        }
        CommitBatch();
    }

    ETWConsumerHelper& owner_;
    std::optional<Clock::time_point> deadline_;
    std::uint64_t eventsOneByOne_;
    ReadPosition position_;  // what the pass has taken so far
    DecodedEvent event_;     // reused for every event
    EventBatchStore::PassSummary summary_;
    End end_ = End::Finished;
    std::uint64_t instance_ = 0;
    bool batchOpen_ = false;
    bool changed_ = false;  // the position differs from the committed one
    std::uint64_t batchEvents_ = 0;
    std::uint64_t lostPending_ = 0;  // counted lost, not yet committed
    std::uint64_t failedBatchEvents_ = 0;
    Clock::time_point batchStart_;
};

void ETWConsumerHelper::RunPass(std::optional<Clock::time_point> deadline) {
    if (!resumeAfterLastEvent)
        committedPosition = ReadPosition();
    Pass pass(*this, deadline, 0);
    EventBatchStore::PassSummary summary;
    if (pass.Run() == Pass::End::CommitFailed) {
        // The batch is offered again one event at a time, so that each refusal is reported
        // for its own event; the rest of the pass follows in batches.
        const std::uint64_t oneByOne = pass.FailedBatchEvents();
        summary.eventsTaken = pass.Summary().eventsTaken;
        summary.eventsLost = pass.Summary().eventsLost;
        Pass replay(*this, deadline, oneByOne);
        replay.Run();
        summary.eventsTaken += replay.Summary().eventsTaken;
        summary.eventsLost += replay.Summary().eventsLost;
        summary.held = replay.Summary().held;
        summary.eventsWaiting = replay.Summary().eventsWaiting;
        if (summary.eventsLost > 0)
            ReportLost(replay.Instance(), summary.eventsLost);
    } else {
        summary = pass.Summary();
        if (summary.eventsLost > 0)
            ReportLost(pass.Instance(), summary.eventsLost);
    }
    if (!resumeAfterLastEvent)
        committedPosition = ReadPosition();
    if (batchStore != nullptr)
        batchStore->PassEnded(summary);
    if (passEndHandler)
        passEndHandler();
}

void ETWConsumerHelper::ReportLost(std::uint64_t instance, std::uint64_t events) const {
    if (const auto writer = Platform::Trace::LogFileWriter::Open(readPath, instance))
        static_cast<void>(writer->CountLost(events));
    WriteEventLog(L"Trace log file " + readPath + L": " + std::to_wstring(events) +
                      L" events were overwritten before they could be read",
                  Platform::EventLog::EntryType::Warning, kCategoryService, kEventIdFailure,
                  kEventSourceName);
}

}  // namespace Utils
