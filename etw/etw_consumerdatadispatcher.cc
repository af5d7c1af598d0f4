#include "etw/etw_consumerdatadispatcher.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "platform/memory/free_memory.h"

namespace NorvakNetworkTrackingService {

// The position is keyed by the file name alone: a path ending in logs\A.etl gives "A.etl". Two
// files of equal name in different folders would therefore share one position in the same
// database.
ETW_ConsumerDataDispatcher::ETW_ConsumerDataDispatcher(const std::wstring& logFilePathValue,
                                                       bool realTimeValue,
                                                       std::int32_t consumerIntervalMsValue)
    : logFilePath(logFilePathValue),
      positionName(std::filesystem::path(logFilePathValue).filename().wstring()),
      realTime(realTimeValue),
      consumerIntervalMs(consumerIntervalMsValue) {}

ETW_ConsumerDataDispatcher::~ETW_ConsumerDataDispatcher() {
    // Does nothing when the derived destructor has already closed the consumer, because
    // CloseConsumer leaves the pointer empty.
    CloseConsumer();
}

void ETW_ConsumerDataDispatcher::StartConsuming() {
    // The store is this object: it owns the consumer and closes it before it goes away itself.
    auto next = std::make_shared<Utils::ETWConsumerHelper>(
        L"", logFilePath, realTime, Utils::EventHandler(), consumerIntervalMs);
    next->SetBatchStore(this);
    next->SetLogFileRenewal(logFileRenewal);
    // The old consumer is closed before the new one opens, since both would call back into the
    // same batch state of this object.
    if (consumer)
        consumer->Close();
    consumer = std::move(next);
    consumer->Open(true);
}

// Keeps the pointer, unlike CloseConsumer, so a later start or close calls Close on the same
// consumer again.
void ETW_ConsumerDataDispatcher::StopConsuming() {
    if (consumer)
        consumer->CloseAfterLastPass();
}

void ETW_ConsumerDataDispatcher::CloseConsumer() {
    if (consumer)
        consumer->Close();
    consumer.reset();
}

std::optional<Platform::Trace::ReadPosition> ETW_ConsumerDataDispatcher::LoadPosition() {
    ActivityLogDB* database = EventDatabase();
    if (database == nullptr)
        return std::nullopt;
    const std::optional<std::string> text = database->LoadReadPosition(positionName);
    return text ? Platform::Trace::ReadPosition::FromText(*text) : std::nullopt;
}

ActivityLogDB::PreparedRow* ETW_ConsumerDataDispatcher::RowBeingPrepared() {
    if (eventBeingPrepared == nullptr)
        return nullptr;
    // Set before the caller has filled the row; PrepareEvent takes it back if OnEvent throws
    // afterwards.
    eventBeingPrepared->hasRow = true;
    return &eventBeingPrepared->row;
}

void ETW_ConsumerDataDispatcher::PrepareEvent(std::size_t slot, const Platform::Guid& providerId,
                                              long opcode, const Platform::SystemTime& localTime,
                                              std::uint64_t nanoseconds,
                                              const Utils::EventDataList& properties) {
    // Growing may move the entries, so the reference below is taken only afterwards. Slot 4 with
    // three entries grows the vector to five; it is not shrunk again.
    if (slot >= preparedEvents.size())
        preparedEvents.resize(slot + 1);
    PreparedEvent& prepared = preparedEvents[slot];
    // The entry may still be marked from an earlier batch, and an event that OnEvent ignores must
    // not store that old row.
    prepared.hasRow = false;
    // Without a database OnEvent has nothing to build and handles the event at once.
    if (EventDatabase() != nullptr)
        eventBeingPrepared = &prepared;
    try {
        OnEvent(providerId, static_cast<std::int32_t>(opcode), localTime, nanoseconds, properties);
    } catch (const std::exception&) {
        // A value that does not convert (or any other failure) loses only this event.
        prepared.hasRow = false;
    }
    eventBeingPrepared = nullptr;
}

bool ETW_ConsumerDataDispatcher::BeginBatch() {
    ActivityLogDB* database = EventDatabase();
    if (database == nullptr)
        return true;
    // A faulted store is repaired (created again, set aside, reopened) before it is retried.
    if (fault.active && !database->RecoverFromStoreFault()) {
        if (const auto refused = database->TakeStoreFault())
            NoteStoreFault(*database, *refused, FaultSite::Batch);
        return false;
    }
    // Taken before the transaction opens and kept when this function returns true; CommitBatch or
    // AbandonBatch releases it.
    batchLock = database->LockDatabase();
    if (database->BeginBatch())
        return true;
    if (const auto refused = database->TakeStoreFault())
        NoteStoreFault(*database, *refused, FaultSite::Batch);
    batchLock.reset();
    // Set even when no fault was recorded, so that the next BeginBatch tries the repair first.
    fault.active = true;
    return false;
}

Utils::EventBatchStore::Outcome ETW_ConsumerDataDispatcher::StoreEvent(
    std::size_t slot, const Platform::Guid&, long, const Platform::SystemTime&, std::uint64_t,
    const Utils::EventDataList&) {
    ActivityLogDB* database = EventDatabase();
    if (database == nullptr)
        return Outcome::Stored;
    // An event without a row was ignored or failed to convert and counts as stored. The insert's
    // own result is dropped: a recorded store fault is what makes the event held.
    if (slot < preparedEvents.size() && preparedEvents[slot].hasRow)
        static_cast<void>(database->InsertPreparedRow(preparedEvents[slot].row));
    if (const auto refused = database->TakeStoreFault()) {
        NoteStoreFault(*database, *refused, FaultSite::Row);
        return Outcome::Held;
    }
    return Outcome::Stored;
}

bool ETW_ConsumerDataDispatcher::CommitBatch(const Platform::Trace::ReadPosition& position) {
    ActivityLogDB* database = EventDatabase();
    if (database == nullptr)
        return true;
    // If the position cannot be saved, the commit is not attempted and the whole batch is rolled
    // back below.
    const bool committed =
        database->SaveReadPosition(positionName, position.ToText()) && database->CommitBatch();
    if (!committed) {
        if (const auto refused = database->TakeStoreFault())
            NoteStoreFault(*database, *refused, FaultSite::Batch);
        database->RollbackBatch();
        fault.active = true;
    }
    batchLock.reset();
    if (committed && fault.active) {
        for (const std::wstring& table : fault.reportedTables)
            database->ReportStoreFaultEnded(table, fault.eventsHeld);
        // Also empties the reported tables, so that a later fault of the same table is reported
        // anew.
        fault = FaultState{};
    }
    return committed;
}

void ETW_ConsumerDataDispatcher::AbandonBatch() {
    if (ActivityLogDB* database = EventDatabase())
        database->RollbackBatch();
    batchLock.reset();
}

void ETW_ConsumerDataDispatcher::PassEnded(const PassSummary& summary) {
    if (summary.held)
        fault.eventsHeld = summary.eventsWaiting;
    ReturnMemoryAfterBurst(summary.eventsTaken);
}

void ETW_ConsumerDataDispatcher::ReturnMemoryAfterBurst(std::uint64_t eventsTaken) {
    eventsSinceMemoryReturned += eventsTaken;
    const bool quiet = eventsTaken < Utils::ETWConsumerHelper::kMaxEventsPerBatch;
    if (quiet && (eventsSinceMemoryReturned >= kBurstEvents || returnMemoryAgain)) {
        // The next pass lets go of what the reader remembers of the events this one took.
        returnMemoryAgain = eventsSinceMemoryReturned >= kBurstEvents;
        eventsSinceMemoryReturned = 0;
        std::vector<PreparedEvent>().swap(preparedEvents);
        Platform::Memory::ReturnFreeMemory();
    }
}

void ETW_ConsumerDataDispatcher::NoteStoreFault(ActivityLogDB& database, StoreFault refused,
                                                FaultSite site) {
    fault.active = true;
    // An operator looks for the table whose rows wait, whatever step of the batch was refused.
    if (site == FaultSite::Batch && *InsertionFailedText() != L'\0')
        refused.eventLogText = InsertionFailedText();
    // The insertion succeeds only for a text not yet in the set, which limits the report to one
    // per text until the fault ends.
    if (fault.reportedTables.insert(refused.eventLogText).second)
        database.ReportStoreFault(refused);
}

}  // namespace NorvakNetworkTrackingService
