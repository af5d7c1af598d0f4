#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/sqlite_connection.h"
#include "platform/types/guid.h"
#include "platform/types/variant.h"
#include "utils/event_data.h"

namespace Utils {
class CSVFileObject;
}

namespace NorvakNetworkTrackingService {

// The service's activity store: the single SQLite file "ActivityLog.db" in the activity-log
// directory with its seven tables, the inserts of the event dispatchers, and the exports and
// deletes of the uploader.
//
// Threads: one object is shared by the start-up thread, the dispatchers' consumer threads, the
// uploader and the switch handler. Every statement runs under one recursive lock; an operation
// that runs statements on its own account takes it itself. The exports take no lock: their
// caller holds LockDatabase() for the whole export-save-delete cycle, during which insertions
// from other threads wait and locking operations on the same thread go through.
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

    static constexpr std::int32_t kDefaultMaxRowsIntelligenceUX = 5000;
    static constexpr std::int32_t kDefaultRowsToPruneIntelligenceUX = 500;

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
    // owner only. A failure is traced and logged.
    bool OpenDatabase(const std::wstring& productVersion, std::int32_t maxRowsIntelligenceUX,
                      std::int32_t rowsToPruneIntelligenceUX);
    // Drops MachineData so that it holds only the row of the current run.
    bool DropMachineData();
    // Creates the seven tables that do not exist yet, stopping at the first failure (traced and
    // logged); existing tables keep their rows.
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

    // --- Insertion (times are seconds since 1970-01-01 UTC) --------------------------------
    // Each returns true when every statement it ran succeeded; a failure is traced with the
    // statement and its values, and logged.

    // A second row with the same GUID is ignored and still succeeds.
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

    // --- Export and clean-up (caller holds LockDatabase) -----------------------------------
    // Each export selects the rows older than the cut-off (a TmToText text), joined with the
    // machine row and the product version; an empty pointer when the query failed.

    std::shared_ptr<Utils::CSVFileObject> ExportUserInteractions(const std::wstring& cutOff);
    std::shared_ptr<Utils::CSVFileObject> ExportAppDomainStatistics(const std::wstring& cutOff);
    std::shared_ptr<Utils::CSVFileObject> ExportIntelligenceEvents(const std::wstring& cutOff);
    std::shared_ptr<Utils::CSVFileObject> ExportInstalledSoftware(const std::wstring& cutOff);
    std::shared_ptr<Utils::CSVFileObject> ExportPowerEvents(const std::wstring& cutOff);
    // Runs the statement into a new CSV object whose listed columns are written in apostrophes.
    std::shared_ptr<Utils::CSVFileObject> ExportQueryToCSV(
        const std::wstring& statement, const std::vector<std::wstring>& quotedColumns);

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

  private:
    // Runs one statement with bound values under the lock (the caller's or its own); on failure
    // writes the trace line (traceFormat with the statement as SQLite expands it) and the
    // event-log entry.
    bool RunReported(const BoundStatement& statement, const wchar_t* traceFormat, int traceLine,
                     const std::wstring& eventLogText);

    std::recursive_mutex lock_;
    SQLiteConnection connection_;
    std::wstring databasePath_;
    std::wstring productVersion_;
    std::int32_t maxRowsIntelligenceUX_ = kDefaultMaxRowsIntelligenceUX;
    std::int32_t rowsToPruneIntelligenceUX_ = kDefaultRowsToPruneIntelligenceUX;
    std::atomic<bool> intelligenceUploadEnabled_{false};
};

}  // namespace NorvakNetworkTrackingService
