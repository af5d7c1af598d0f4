// One pass of ETWConsumerHelper: the events the read position has not taken, delivered in
// batches that are committed together with the position.
#include <exception>
#include <string>
#include <vector>

#include "pipeline/etw_consumer_helper.h"
#include "platform/trace/log_file.h"
#include "utils/event_log.h"
#include "utils/unusable_log_file.h"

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
        status_ = owner_.reader->Process(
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
    Platform::Error Status() const { return status_; }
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

    // Decodes the event into the batch, which is stored once it is full or old enough. Decoding
    // runs before the store is asked for anything, so the collections decode side by side and the
    // database lock is held for the statements only.
    bool Deliver(const Platform::Trace::EventRecord& record) {
        if (!owner_.traceOpen.load(std::memory_order_relaxed))
            return false;
        if (summary_.held || (deadline_ && Clock::now() >= *deadline_)) {
            // Counted for the report only: these stay in the file for the next pass.
            ++summary_.eventsWaiting;
            return true;
        }
        if (batch_.size() == batchSize_)
            batch_.emplace_back();
        Pending& pending = batch_[batchSize_];
        if (!ETWConsumerHelper::Decode(record, pending.event)) {
            // Passed over: taken with the batch it falls in.
            position_.Take(record.sequence);
            changed_ = true;
            return true;
        }
        pending.sequence = record.sequence;
        if (batchSize_++ == 0)
            batchStart_ = Clock::now();
        if (eventsOneByOne_ > 0 || batchSize_ >= kMaxEventsPerBatch ||
            Clock::now() - batchStart_ >= kMaxBatchDuration)
            return StoreBatch();
        return true;
    }

    // Stores the decoded events and commits them with the position. False ends the pass: a
    // refused commit in batches, to be replayed one event at a time.
    bool StoreBatch() {
        const std::size_t events = batchSize_;
        batchSize_ = 0;
        EventBatchStore* store = owner_.batchStore;
        if (store != nullptr) {
            // Everything the store can do without the batch open runs before it opens.
            for (std::size_t i = 0; i < events; ++i) {
                const DecodedEvent& event = batch_[i].event;
                store->PrepareEvent(i, event.providerId, event.opcode, event.localTime,
                                    event.nanoseconds, event.properties);
            }
            if (!store->BeginBatch()) {
                Hold(events);
                return true;
            }
        }
        for (std::size_t i = 0; i < events; ++i) {
            if (StoreEvent(i, batch_[i].event) == EventBatchStore::Outcome::Held) {
                store->AbandonBatch();
                Hold(events);
                return true;
            }
            position_.Take(batch_[i].sequence);
        }
        if (store == nullptr || store->CommitBatch(position_)) {
            owner_.committedPosition = position_;
            summary_.eventsTaken += events;
            summary_.eventsLost += lostPending_;
            lostPending_ = 0;
            changed_ = false;
            eventsOneByOne_ -= std::min<std::uint64_t>(eventsOneByOne_, events);
            return true;
        }
        position_ = owner_.committedPosition;
        lostPending_ = 0;
        if (eventsOneByOne_ > 0) {
            // Refused for a single event: the store holds it.
            summary_.held = true;
            summary_.eventsWaiting += events;
            return true;
        }
        failedBatchEvents_ = events;
        end_ = End::CommitFailed;
        return false;
    }

    EventBatchStore::Outcome StoreEvent(std::size_t slot, DecodedEvent& event) {
        EventBatchStore* store = owner_.batchStore;
        if (store != nullptr) {
            return store->StoreEvent(slot, event.providerId, event.opcode, event.localTime,
                                     event.nanoseconds, event.properties);
        }
        if (owner_.eventHandler) {
            try {
                owner_.eventHandler(event.providerId, event.opcode, event.localTime,
                                    event.nanoseconds, event.properties);
            } catch (const std::exception&) {
                // The handler gives up on this one event; the pass goes on with the next.
            }
        }
        return EventBatchStore::Outcome::Stored;
    }

    // The store refused the batch of `events`: nothing of it is kept, and it and everything
    // after it wait in the file.
    void Hold(std::size_t events) {
        summary_.eventsWaiting += events;
        position_ = owner_.committedPosition;
        lostPending_ = 0;
        summary_.held = true;
    }

    // Stores what is left at the end of the pass, or commits what the pass changed without
    // storing (events passed over, records counted lost, a new instance).
    void CommitPendingChanges() {
        if (batchSize_ > 0 || changed_)
            StoreBatch();
    }

    struct Pending {
        DecodedEvent event;
        std::uint64_t sequence = 0;
    };

    ETWConsumerHelper& owner_;
    std::optional<Clock::time_point> deadline_;
    std::uint64_t eventsOneByOne_;
    ReadPosition position_;  // what the pass has taken so far
    // The decoded events of the batch being gathered: the first batchSize_ entries (the storage
    // of later ones is kept for reuse).
    std::vector<Pending> batch_;
    std::size_t batchSize_ = 0;
    Clock::time_point batchStart_;
    EventBatchStore::PassSummary summary_;
    End end_ = End::Finished;
    Platform::Error status_ = Platform::Error::Success;
    std::uint64_t instance_ = 0;
    bool changed_ = false;           // the position differs from the committed one
    std::uint64_t lostPending_ = 0;  // counted lost, not yet committed
    std::uint64_t failedBatchEvents_ = 0;
};

void ETWConsumerHelper::RunPass(std::optional<Clock::time_point> deadline) {
    if (!resumeAfterLastEvent)
        committedPosition = ReadPosition();
    Pass pass(*this, deadline, 0);
    EventBatchStore::PassSummary summary;
    Platform::Error status = Platform::Error::Success;
    std::uint64_t instance = 0;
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
        status = replay.Status();
        instance = replay.Instance();
    } else {
        summary = pass.Summary();
        status = pass.Status();
        instance = pass.Instance();
    }
    lastPassHeld = summary.held;
    // Everything the pass read is committed for good: the file's older blocks need not reach the
    // disk at the next flush.
    if (passSignal && status == Platform::Error::Success && !summary.held &&
        summary.eventsWaiting == 0 && resumeAfterLastEvent && batchStore != nullptr &&
        batchStore->CommitsDurably())
        passSignal->PublishStoredToTheMark();
    if (summary.eventsLost > 0)
        ReportLost(instance, summary.eventsLost);
    if (const auto fault = FileProblem(status, instance))
        HandleUnusableFile(*fault);
    else
        EndUnusableLogFileEpisode(readPath);
    if (!resumeAfterLastEvent)
        committedPosition = ReadPosition();
    if (batchStore != nullptr)
        batchStore->PassEnded(summary);
    if (passEndHandler)
        passEndHandler();
}

Platform::Trace::LogFileWriter* ETWConsumerHelper::FileWriter(std::uint64_t instance) {
    if (!fileWriter || fileWriterInstance != instance) {
        fileWriter = Platform::Trace::LogFileWriter::Open(readPath, instance);
        fileWriterInstance = instance;
    }
    return fileWriter.get();
}

void ETWConsumerHelper::ReportLost(std::uint64_t instance, std::uint64_t events) {
    if (auto* writer = FileWriter(instance))
        static_cast<void>(writer->CountLost(events));
    WriteEventLog(L"Trace log file " + readPath + L": " + std::to_wstring(events) +
                      L" events were overwritten before they could be read",
                  Platform::EventLog::EntryType::Warning, kCategoryService, kEventIdFailure,
                  kEventSourceName);
}

std::optional<Platform::Trace::LogFileFault> ETWConsumerHelper::FileProblem(
    Platform::Error status, std::uint64_t instance) {
    if (status == Platform::Error::Success || status == Platform::Error::InvalidHandle) {
        // The file reads; can its writers still append?
        auto* writer = instance != 0 && traceOpen ? FileWriter(instance) : nullptr;
        if (writer && writer->CheckSharedState() == Platform::Error::InvalidData)
            return Platform::Trace::LogFileFault::SharedStateDamaged;
        return std::nullopt;
    }
    // The writer kept for the file belongs to a file that no longer reads.
    fileWriter.reset();
    // A file that reads again by now still failed this pass.
    return Platform::Trace::FindLogFileFault(readPath).value_or(
        Platform::Trace::LogFileFault::NotIntact);
}

void ETWConsumerHelper::HandleUnusableFile(Platform::Trace::LogFileFault fault) {
    const bool renewed = logFileRenewal && logFileRenewal();
    ReportUnusableLogFile(readPath, fault, renewed);
}

}  // namespace Utils
