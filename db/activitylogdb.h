#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/export_publication.h"
#include "db/sqlite_connection.h"
#include "db/store_fault.h"
#include "platform/types/guid.h"
#include "platform/types/variant.h"
#include "settings/service_settings.h"
#include "utils/event_data.h"

namespace Utils {
class CSVFileObject;
}

namespace NorvakNetworkTrackingService {

// The service's activity store: the single SQLite file "ActivityLog.db" in the activity-log
// directory with its seven tables of events, the consumers' read positions and the pending
// publications of export files, the inserts of the event dispatchers, and the exports and
// deletes of the uploader.
//
// A collection stores a batch of events and its read position in one transaction (BeginBatch,
// the inserts, SaveReadPosition, CommitBatch). A refusal whose cause is the store (a full disk,
// a read-only, deleted or replaced file, a lock held too long, a file that is not a database)
// is not reported per row: it is recorded as a StoreFault for the caller, which takes it, reports
// it once, keeps its events and retries after RecoverFromStoreFault. A refusal of the event's
// own (a constraint, a mismatch) is traced and logged per row as always, and leaves the batch
// usable.
//
// Threads: one object is shared by the start-up thread, the dispatchers' consumer threads, the
// uploader and the switch handler. Every statement runs under one recursive lock; an operation
// that runs statements on its own account takes it itself. A batch keeps it from BeginBatch to
// CommitBatch or RollbackBatch, on one thread. The exports take no lock: their caller holds
// LockDatabase() for the whole export-save-delete cycle, on one thread. Meanwhile insertions
// from other threads wait and locking operations on the same thread go through. The recorded
// store fault is one per object, guarded by the same lock.
class ActivityLogDB {
  public:
    // Held by LockDatabase(): the lock stays taken until the last copy is destroyed. Copies must
    // be released on the thread that took the lock.
    using DatabaseLock = std::shared_ptr<const std::lock_guard<std::recursive_mutex>>;

    // The name and value of one attribute pair of an intelligence event; an empty name or a
    // Null value stores NULL in both columns.
    using IntelligenceAttribute = Utils::EventData;
    static constexpr std::size_t kIntelligenceAttributePairs = 9;
    using IntelligenceAttributes = std::array<IntelligenceAttribute, kIntelligenceAttributePairs>;

    static constexpr std::int32_t kDefaultMaxRowsIntelligenceUX =
        Settings::kMaxRowsIntelligenceUXTable.defaultValue;
    static constexpr std::int32_t kDefaultRowsToPruneIntelligenceUX =
        Settings::kNumRowsToPruneIntelligenceUXTable.defaultValue;

    static constexpr wchar_t kDatabaseFileName[] = L"ActivityLog.db";
    // Table names as every statement writes them, one blank on either side.
    static constexpr wchar_t kIntelligenceUploadTable[] = L" IntelligenceEvents_Upload ";
    static constexpr wchar_t kIntelligenceUXTable[] = L" IntelligenceEvents_UX ";

    ActivityLogDB() = default;
    ~ActivityLogDB() = default;  // the connection closes itself
    ActivityLogDB(const ActivityLogDB&) = delete;
    ActivityLogDB& operator=(const ActivityLogDB&) = delete;

    // --- File and schema -------------------------------------------------------------------

    // Keeps the product version and the UX table's row cap and prune count, then opens or
    // creates "ActivityLog.db" in the activity-log directory (which must exist), readable by its
    // owner only. A file there that is not a database is set aside first (see
    // RecoverFromStoreFault). A file that may only be read stays open read-only. A failure is
    // traced and logged.
    bool OpenDatabase(const std::wstring& productVersion, std::int32_t maxRowsIntelligenceUX,
                      std::int32_t rowsToPruneIntelligenceUX);
    // Drops MachineData so that it holds only the row of the current run. When it fails, the
    // next reopening by RecoverFromStoreFault drops it.
    bool DropMachineData();
    // Creates the ten tables that do not exist yet, stopping at the first failure (traced and
    // logged); existing tables keep their rows. Then counts the rows of the event tables into
    // TableRowCounts, which the inserts and deletes keep exact from then on.
    bool CreateTables();
    // Runs one complete statement under the lock.
    bool ExecuteSQL(const std::wstring& sql);
    // False when the file was not open (a second call) or SQLite could not close it.
    bool CloseDatabase();
    // The database file's path once OpenDatabase has run; empty before.
    const std::wstring& DatabasePath() const { return databasePath_; }
    // Takes the lock and keeps it for the life of the returned handle and its copies.
    DatabaseLock LockDatabase();
    // While on, intelligence events are also written to IntelligenceEvents_Upload; takes effect
    // from the next event. Any thread, no lock.
    void SetIntelligenceUploadEnabled(bool enabled);
    // How long a statement waits for another connection's lock before it fails as busy
    // (SQLiteConnection::kBusyTimeoutMs unless set); kept across reopenings.
    void SetBusyTimeout(int milliseconds);

    // --- Batches and read positions (one thread for a batch) --------------------------------

    // Opens a write transaction (BEGIN IMMEDIATE) and clears the recorded store fault; the lock
    // stays taken by this thread until CommitBatch or RollbackBatch. False, with a store fault
    // recorded, when SQLite refuses.
    bool BeginBatch();
    // Commits the batch. On failure rolls it back (unless SQLite already has) and returns false
    // with a store fault recorded.
    bool CommitBatch();
    // Rolls the open transaction back; harmless when none is open.
    void RollbackBatch();
    // Stores the collection's read position (INSERT OR REPLACE), in the open batch if any.
    // Fails as the inserts do.
    bool SaveReadPosition(const std::wstring& collection, const std::string& position);
    // The collection's stored read position; nothing when there is none or the query failed.
    std::optional<std::string> LoadReadPosition(const std::wstring& collection);

    // --- Store faults ----------------------------------------------------------------------

    // The store fault of the last call that failed for the store's cause, and clears it.
    std::optional<StoreFault> TakeStoreFault();
    // Writes the fault's trace line and one error entry (database category, failure event ID)
    // with the entry text and the reason as its strings. The caller reports each fault once per
    // table.
    void ReportStoreFault(const StoreFault& fault);
    // Writes one information entry (database category, failure event ID) saying that the fault
    // of the entry text has ended: the text with " Failed" made " Resumed", then "<N> events held
    // back during the fault were stored".
    void ReportStoreFaultEnded(const std::wstring& eventLogText, std::uint64_t heldEvents);
    // Repairs what the file shows before the caller retries after a fault, under the lock:
    // - missing, or another file than the open one (deleted, replaced): opens it anew (created
    //   as OpenDatabase does), creates the tables and stores again the machine row of this run;
    // - not a database: sets it and its journal aside as "ActivityLog.db.damaged-YYYYMMDD-HHMMSS"
    //   (UTC; a counter added when taken), traces and logs the new name, then does the same;
    // - open read-only: opens it anew for writing; false when it still can only be read;
    // - a table missing: creates the tables and stores the machine row again;
    // - otherwise (busy, full, I/O) there is nothing to repair.
    // A file that holds a database is never set aside. Returns whether the store is open and
    // writable now; false as well once CloseDatabase has closed it.
    bool RecoverFromStoreFault();

    // --- Insertion (times are seconds since 1970-01-01 UTC) --------------------------------
    // Each returns true when every statement it ran succeeded; a failure is traced with the
    // statement and its values, and logged, or recorded as a store fault (see above). In a batch
    // that SQLite has rolled back as a whole, each fails as a store fault without running (the
    // fault that rolled it back stays recorded until it is taken).

    // A second row with the same GUID is ignored and still succeeds. The row is kept to be
    // stored again in a new file (unless it failed for a cause of its own).
    bool TableInsertIntoMachineData(const Platform::Guid& machineGuid, const std::wstring& country,
                                    const std::wstring& systemModel,
                                    const std::wstring& systemManufacturer,
                                    std::int32_t wiredAdapterPresent,
                                    std::int32_t wirelessAdapterPresent);
    bool TableInsertIntoUserInteractions(std::int64_t time, const std::wstring& version,
                                         std::int32_t location, std::int32_t event,
                                         std::int32_t eventQualifier,
                                         const Platform::Variant& oldValue,
                                         const Platform::Variant& newValue,
                                         const Platform::Variant& eventSpecific1,
                                         const Platform::Variant& eventSpecific2);
    bool TableInsertIntoAppDomainStatistics(
        const std::wstring& name, const std::wstring& description, const std::wstring& category,
        std::int32_t priority, std::int64_t timeStart, std::int64_t timeEnd, std::int64_t bytesUp,
        std::int64_t bytesDown, std::int32_t networkInterfaceType, const std::wstring& macAddress,
        const std::wstring& networkName, const std::wstring& bssid, std::int32_t apScore,
        const std::wstring& currentProfile);
    // Always into IntelligenceEvents_UX, pruning its oldest rows past the cap; also into
    // IntelligenceEvents_Upload while the upload switch is on. An event to clear of 0 or less
    // stores NULL.
    bool TableInsertIntoIntelligenceEvents(std::int64_t time, std::int32_t providerId,
                                           std::int32_t type, std::int32_t category,
                                           std::int32_t eventToClear,
                                           const IntelligenceAttributes& attributes);

    // The row one event stores, built without the lock (the values to bind, texts already
    // UTF-8), so that only binding and stepping wait for it. Reused from event to event.
    struct PreparedRow {
        enum class Table { UserInteractions, AppDomainStatistics, IntelligenceEvents };
        Table table = Table::UserInteractions;
        std::vector<SqlValue> values;  // in the order of the table's insert
    };
    // Each builds into `row` the row its TableInsertInto... stores; any thread, no lock.
    static void PrepareUserInteractions(PreparedRow& row, std::int64_t time,
                                        const std::wstring& version, std::int32_t location,
                                        std::int32_t event, std::int32_t eventQualifier,
                                        const Platform::Variant& oldValue,
                                        const Platform::Variant& newValue,
                                        const Platform::Variant& eventSpecific1,
                                        const Platform::Variant& eventSpecific2);
    static void PrepareAppDomainStatistics(
        PreparedRow& row, const std::wstring& name, const std::wstring& description,
        const std::wstring& category, std::int32_t priority, std::int64_t timeStart,
        std::int64_t timeEnd, std::int64_t bytesUp, std::int64_t bytesDown,
        std::int32_t networkInterfaceType, const std::wstring& macAddress,
        const std::wstring& networkName, const std::wstring& bssid, std::int32_t apScore,
        const std::wstring& currentProfile);
    static void PrepareIntelligenceEvents(PreparedRow& row, std::int64_t time,
                                          std::int32_t providerId, std::int32_t type,
                                          std::int32_t category, std::int32_t eventToClear,
                                          const IntelligenceAttributes& attributes);
    // Stores a prepared row under the lock exactly as its TableInsertInto... does (the same
    // reports, the UX table's prune).
    bool InsertPreparedRow(const PreparedRow& row);

    // --- Export and clean-up (caller holds LockDatabase) -----------------------------------
    // Each export writes the rows older than the cut-off (a TmToText text), joined with the
    // machine row and the product version, into a CSV file at the path as the query reads them
    // (see CSVFileObject), then syncs it. An empty pointer when the query failed, with no file
    // left at the path; otherwise the finished object: IsEmpty() when there were no rows (no
    // file), WriteFailed() when the file could not be written whole (none left either), Saved()
    // when the whole file is on disk.

    std::shared_ptr<Utils::CSVFileObject> ExportUserInteractions(const std::wstring& cutOff,
                                                                 const std::wstring& path);
    std::shared_ptr<Utils::CSVFileObject> ExportAppDomainStatistics(const std::wstring& cutOff,
                                                                    const std::wstring& path);
    std::shared_ptr<Utils::CSVFileObject> ExportIntelligenceEvents(const std::wstring& cutOff,
                                                                   const std::wstring& path);
    std::shared_ptr<Utils::CSVFileObject> ExportInstalledSoftware(const std::wstring& cutOff,
                                                                  const std::wstring& path);
    std::shared_ptr<Utils::CSVFileObject> ExportPowerEvents(const std::wstring& cutOff,
                                                            const std::wstring& path);
    // Runs the statement into a CSV file at the path whose listed columns are written in
    // apostrophes, as the exports above.
    std::shared_ptr<Utils::CSVFileObject> ExportQueryToCSV(
        const std::wstring& statement, const std::vector<std::wstring>& quotedColumns,
        const std::wstring& path);

    // Each deletes the rows its export selects for the same cut-off.
    bool DeleteExportedUserInteractions(const std::wstring& cutOff);
    bool DeleteExportedAppDomainStatistics(const std::wstring& cutOff);
    bool DeleteExportedIntelligenceEvents(const std::wstring& cutOff);
    bool DeleteExportedInstalledSoftware(const std::wstring& cutOff);
    bool DeleteExportedPowerEvents(const std::wstring& cutOff);
    // Runs the delete template with its "###DATE_TIME###" replaced by the cut-off under the
    // lock; a failure is traced and logged under the table name.
    bool TableDeleteContent(const std::wstring& deleteTemplate, const std::wstring& tableName,
                            const std::wstring& cutOff);

    // --- Pending publications of export files (see export_publication.h) -------------------

    // Runs deleteRows (a table's delete above) and records the publication in one transaction,
    // so that the rows leave the database exactly when the file's way into the file set is
    // recorded. A failure is traced and logged as a failed delete of the publication's table
    // (the delete's own report when the delete itself failed).
    ExportHandOver DeleteRowsRecordingPublication(const std::function<bool()>& deleteRows,
                                                  const ExportPublication& publication);
    // Every recorded publication, oldest first; nothing when they cannot be read.
    std::optional<std::vector<ExportPublication>> PendingPublications();
    // Forgets the publication of the staging path once its file has its name for good.
    bool ClearPendingPublication(const std::wstring& stagingPath);

  private:
    enum class Outcome { Succeeded, OwnFailure, StoreFault };

    // Runs one statement with bound values under the lock (the caller's or its own); on failure
    // writes the trace line (traceFormat with the statement as SQLite expands it) and the
    // event-log entry, or records them as a store fault. The texts are constants: nothing is
    // built from them unless the statement fails.
    bool RunReported(const BoundStatement& statement, const wchar_t* traceFormat, int traceLine,
                     const wchar_t* eventLogText) {
        return RunReported(statement.sql, statement.values, traceFormat, traceLine, eventLogText);
    }
    bool RunReported(const StatementText& sql, const std::vector<SqlValue>& values,
                     const wchar_t* traceFormat, int traceLine, const wchar_t* eventLogText) {
        return RunClassified(sql.Text(), &sql, values, traceFormat, traceLine, eventLogText) ==
               Outcome::Succeeded;
    }
    bool RunReported(const std::wstring& sql, const std::vector<SqlValue>& values,
                     const wchar_t* traceFormat, int traceLine, const wchar_t* eventLogText) {
        return RunClassified(sql, nullptr, values, traceFormat, traceLine, eventLogText) ==
               Outcome::Succeeded;
    }
    Outcome RunClassified(const BoundStatement& statement, const wchar_t* traceFormat,
                          int traceLine, const wchar_t* eventLogText) {
        return RunClassified(statement.sql, nullptr, statement.values, traceFormat, traceLine,
                             eventLogText);
    }
    // `kept` is the text of `sql` with its number, when it has one.
    Outcome RunClassified(const std::wstring& sql, const StatementText* kept,
                          const std::vector<SqlValue>& values, const wchar_t* traceFormat,
                          int traceLine, const wchar_t* eventLogText);
    // Handles the failure of the last call on the connection: a store fault is recorded, any
    // other failure traced and logged.
    Outcome Fail(const std::wstring& traceText, int traceLine, const std::wstring& eventLogText);
    // Records the last call's failure as a store fault, whatever its cause.
    void RecordStoreFault(const std::wstring& traceText, const std::wstring& eventLogText);
    // True while a batch is open but SQLite has rolled its transaction back.
    bool BatchRolledBack() const;
    // Records a store fault for a statement not run because the batch was rolled back, unless
    // the fault that rolled it back is still to be taken.
    void RecordRolledBackBatch(const std::wstring& traceText, const std::wstring& eventLogText);

    // Runs the MachineData insert and keeps the row for RestoreStartState.
    bool InsertMachineRow(const BoundStatement& statement);
    // Runs an intelligence row into both tables as TableInsertIntoIntelligenceEvents describes.
    bool InsertIntelligenceRow(const std::vector<SqlValue>& values);

    // Opens the file anew and brings it to the state of the start: MachineData dropped if the
    // start could not, the tables created, the machine row stored.
    bool Reopen();
    // Traces and logs the failed delete of the table's exported rows.
    static void ReportDeleteFailure(const std::wstring& tableName);

    // Renames a file that is not a database aside, tracing and logging its new name.
    bool SetAsideDamagedDatabase();
    // The start's state in the open file, as Reopen.
    bool RestoreStartState();

    std::recursive_mutex lock_;
    SQLiteConnection connection_;
    std::wstring databasePath_;
    std::wstring productVersion_;
    std::int32_t maxRowsIntelligenceUX_ = kDefaultMaxRowsIntelligenceUX;
    std::int32_t rowsToPruneIntelligenceUX_ = kDefaultRowsToPruneIntelligenceUX;
    std::atomic<bool> intelligenceUploadEnabled_{false};

    // The rows of IntelligenceEvents_UX, kept across inserts so that an insert does not count a
    // table that may hold many rows. Trusted while no other connection has committed (SQLite's
    // data_version) and this connection ran nothing but bound statements (its change epoch).
    struct KeptRowCount {
        std::int32_t rows = 0;
        std::int32_t dataVersion = 0;
        std::uint64_t changeEpoch = 0;
    };
    std::optional<KeptRowCount> intelligenceUXRows_;
    // The UX table's rows after the insert just made; false when they cannot be counted.
    bool CountIntelligenceUXRows(std::int32_t& rows);
    // After a statement text that changed the UX table by `rowsChanged` rows (a transaction's
    // begin or commit: none; a prune: minus the rows it deleted), keeps the count trusted if it
    // was trusted before the statement, which moved the change epoch from `epochBefore`.
    void FollowIntelligenceUXRows(std::uint64_t epochBefore, std::int64_t rowsChanged);
    std::optional<StoreFault> storeFault_;
    bool batchOpen_ = false;
    // PRAGMA data_version was read in the open batch (cleared when a batch begins).
    bool dataVersionReadInBatch_ = false;
    // The lock, taken for the open batch on its thread.
    DatabaseLock batchLock_;
    // No batch is open any more: releases what it held (the connection's mutex, then the lock).
    void EndBatch();
    // Calls EndBatch when a commit or rollback ends, however it ends.
    class BatchEnd {
      public:
        explicit BatchEnd(ActivityLogDB& database) : database_(database) {}
        ~BatchEnd();
        BatchEnd(const BatchEnd&) = delete;
        BatchEnd& operator=(const BatchEnd&) = delete;

      private:
        ActivityLogDB& database_;
    };
    // --- Kept row counts (TableRowCounts) ------------------------------------------------
    // The event tables in the order of kEventTables (schema.h).
    enum class EventTable : std::size_t {
        MachineData,
        UserInteractions,
        AppDomainStatistics,
        IntelligenceUpload,
        IntelligenceUX,
        PowerEvents,
        InstalledSoftware,
    };
    // Counts each event table into TableRowCounts in one transaction; from then on the changes
    // noted are kept in it.
    bool RecountRows();
    // Adds the rows the statement just run inserted (deleted: `sign` -1) to the table's changes
    // to keep.
    void NoteChangedRows(EventTable table, int sign = 1);
    // Runs `write`, whose statements note their changes, and keeps the changes in the same
    // transaction: a batch's at its commit, an open transaction's now, or else a savepoint of
    // its own released after them. False when `write` or keeping its changes failed.
    bool CountedWrite(const std::function<bool()>& write);
    // Adds the noted changes to TableRowCounts in the open transaction and forgets them.
    bool KeepNotedRows();
    // Runs a statement text that changes no event table without making the kept UX count
    // untrusted.
    bool ExecuteKeepingUXCount(const std::wstring& sql);
    // Runs TableDeleteContent and keeps the rows it deleted from the table.
    bool DeleteExportedRows(const std::wstring& deleteTemplate, const std::wstring& tableName,
                            const std::wstring& cutOff, EventTable table);
    bool rowCountsKept_ = false;
    // The tables were created but their rows could not be counted (a read-only file, a lock).
    bool recountDue_ = false;
    std::array<std::int64_t, 7> notedRowChanges_{};

    bool closedByCaller_ = false;
    bool machineDataDropPending_ = false;
    bool tableMissing_ = false;
    std::optional<BoundStatement> machineRow_;
};

}  // namespace NorvakNetworkTrackingService
