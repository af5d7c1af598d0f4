#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "pipeline/etw_consumer_helper.h"
#include "pipeline/event_batch_store.h"
#include "platform/types/guid.h"
#include "platform/types/time.h"
#include "utils/event_data.h"

namespace NorvakNetworkTrackingService {

// Base of the dispatchers that turn the events of one trace log file into database rows. It owns
// the consumer that reads the file and routes each decoded event to OnEvent of the concrete
// dispatcher; a new consumer is made at every start, which reads on from the position kept in
// the database for this log file.
//
// With a database (EventDatabase), the events of a pass are stored in batches: OnEvent builds
// each event's row (RowBeingPrepared) before the batch opens, then the batch holds the database
// lock only to store those rows, runs in one transaction and is committed together with the
// consumer's read position, so that a crash loses nothing and stores nothing twice, and another
// thread (an export, a switch change's marker row) waits for one batch at most. When the database
// refuses rows for its own cause (full disk, read-only, locked, deleted, replaced, not a database),
// the batch is rolled back and its events stay in the log file; each fault is reported once per
// table, the next passes repair what they can and retry, and the end of the fault is reported
// with the number of events it held back. Without a database every event is handed to OnEvent
// and the position is kept in memory only.
//
// Threads: StartConsuming and StopConsuming are called from the owner's thread, one at a time.
// OnEvent and the batch functions run on the consumer's worker thread (and, during
// StopConsuming's last pass, on the caller's), one at a time. Concrete dispatchers must call
// CloseConsumer in their destructors, so that no event reaches a partly destroyed object. Never
// stop a collection while holding the database lock.
class ETW_ConsumerDataDispatcher : private Utils::EventBatchStore {
  public:
    // The interval of the consumer's passes over the file in the service.
    static constexpr std::int32_t kConsumerIntervalMs = 10000;

    ETW_ConsumerDataDispatcher(const std::wstring& logFilePath, bool realTime,
                               std::int32_t consumerIntervalMs = kConsumerIntervalMs);
    ~ETW_ConsumerDataDispatcher() override;

    ETW_ConsumerDataDispatcher(const ETW_ConsumerDataDispatcher&) = delete;
    ETW_ConsumerDataDispatcher& operator=(const ETW_ConsumerDataDispatcher&) = delete;

    // Handles one decoded event. An exception leaving it ends the handling of that one event.
    virtual void OnEvent(Platform::Guid providerId, std::int32_t opcode,
                         const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                         const Utils::EventDataList& properties) = 0;

    // Replaces the consumer by a new one (the old one is closed and joined) and opens it,
    // reading on from the kept position; the first pass comes one interval later, or at once when
    // the file holds events behind the position. A file that
    // cannot be opened leaves the new consumer closed, without a thread.
    void StartConsuming();

    // Makes one last, time-bounded pass over the file, so that the events written up to the
    // stop reach the dispatcher (what it cannot store in time stays in the file for the next
    // start), then closes the consumer. Harmless when none is open.
    void StopConsuming();

    // How the log file is started anew when the consumer finds it unusable. Set before
    // StartConsuming; called on the consumer's thread.
    void SetLogFileRenewal(std::function<bool()> renewal) { logFileRenewal = std::move(renewal); }

    // The read position kept in the database for this log file; nothing without a database or
    // a kept position. Called from the owner's thread.
    std::optional<Platform::Trace::ReadPosition> KeptPosition() { return LoadPosition(); }

    // The name under which the read position of this log file is kept.
    const std::wstring& PositionName() const { return positionName; }

  protected:
    // Closes and releases the consumer without a last pass.
    void CloseConsumer();

    // The database the events are stored in; nothing when they are not stored.
    virtual ActivityLogDB* EventDatabase() { return nullptr; }

    // The event-log text of a refused row of this collection's table, under which a fault of the
    // batch itself (its begin, its commit, its position) is reported too.
    virtual const wchar_t* InsertionFailedText() const { return L""; }

    // While OnEvent runs ahead of a batch, the storage its event's row is built into (taken to
    // hold the row once OnEvent returns); nothing when OnEvent is to store the row itself.
    ActivityLogDB::PreparedRow* RowBeingPrepared();

  private:
    // The batch protocol, on the consumer's thread.
    std::optional<Platform::Trace::ReadPosition> LoadPosition() override;
    void PrepareEvent(std::size_t slot, const Platform::Guid& providerId, long opcode,
                      const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                      const Utils::EventDataList& properties) override;
    bool BeginBatch() override;
    Outcome StoreEvent(std::size_t slot, const Platform::Guid& providerId, long opcode,
                       const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                       const Utils::EventDataList& properties) override;
    bool CommitBatch(const Platform::Trace::ReadPosition& position) override;
    void AbandonBatch() override;
    void PassEnded(const PassSummary& summary) override;
    // The database's commits are durable; without one the events are handed on and kept nowhere.
    bool CommitsDurably() override { return EventDatabase() != nullptr; }

    // Where a fault was met: at a row (reported under the row's table) or at the batch.
    enum class FaultSite { Row, Batch };
    // After a burst (kBurstEvents stored since the last time), the first pass that stores less
    // than a batch, and the one after it, let go of the rows prepared for full batches and hand
    // the memory the burst's passes freed back to the system.
    void ReturnMemoryAfterBurst(std::uint64_t eventsTaken);
    static constexpr std::uint64_t kBurstEvents = 10 * Utils::ETWConsumerHelper::kMaxEventsPerBatch;

    // Reports the fault once per table and remembers that the store is faulted.
    void NoteStoreFault(ActivityLogDB& database, StoreFault fault, FaultSite site);

    std::wstring logFilePath;
    std::wstring positionName;
    bool realTime;
    std::int32_t consumerIntervalMs;
    std::shared_ptr<Utils::ETWConsumerHelper> consumer;
    std::function<bool()> logFileRenewal;

    // Held from BeginBatch to the end of CommitBatch or AbandonBatch, so that no other thread's
    // statement comes between a refused commit and the fault it recorded. Used only by the
    // thread that runs the pass (the worker, or StopConsuming's caller after the worker has been
    // joined).
    ActivityLogDB::DatabaseLock batchLock;
    // The rows of the batch's events by slot, built by OnEvent before the batch opens; their
    // storage is kept for the next batches.
    struct PreparedEvent {
        ActivityLogDB::PreparedRow row;
        bool hasRow = false;
    };
    std::vector<PreparedEvent> preparedEvents;
    // Events stored since memory was last handed back, and whether the next pass does it again;
    // used by the thread that runs the pass only.
    std::uint64_t eventsSinceMemoryReturned = 0;
    bool returnMemoryAgain = false;
    PreparedEvent* eventBeingPrepared = nullptr;
    struct FaultState {
        bool active = false;
        std::set<std::wstring> reportedTables;  // event-log texts already reported
        std::uint64_t eventsHeld = 0;           // waiting in the file at the last held pass
    };
    FaultState fault;
};

}  // namespace NorvakNetworkTrackingService
