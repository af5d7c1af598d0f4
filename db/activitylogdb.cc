#include "db/activitylogdb.h"

#include "db/database_failure.h"
#include "db/database_file.h"
#include "db/schema.h"
#include "platform/types/text.h"
#include "utils/files.h"
#include "utils/format.h"
#include "utils/paths.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {

bool ActivityLogDB::OpenDatabase(const std::wstring& productVersion,
                                 std::int32_t maxRowsIntelligenceUX,
                                 std::int32_t rowsToPruneIntelligenceUX) {
    const std::wstring path = Utils::GetActivityLogFilePath(kDatabaseFileName);
    std::lock_guard guard(lock_);
    productVersion_ = productVersion;
    maxRowsIntelligenceUX_ = maxRowsIntelligenceUX;
    rowsToPruneIntelligenceUX_ = rowsToPruneIntelligenceUX;
    databasePath_ = path;
    EndBatch();
    closedByCaller_ = false;
    tableMissing_ = false;
    rowCountsKept_ = false;
    recountDue_ = false;
    // A file that is not a database would fail every statement, and every later start too.
    if (!path.empty() && InspectDatabaseFile(path) == DatabaseFileContent::NotADatabase)
        SetAsideDamagedDatabase();
    // The file holds application and network names, addresses and the machine GUID: only the
    // service may read it. SQLite gives its journal the same mode.
    if (!path.empty())
        Utils::MakeFilePrivate(path);
    // An empty name would make SQLite open a private temporary database in its place.
    if (!path.empty() && connection_.Open(path, SQLiteConnection::kDefaultOpenFlags))
        return true;
    TRACE_LINE(Utils::kTraceLevelFailure, kTraceSourceFile,
               L"Database Open/Creation Failed for file %ls", path);
    LogDatabaseFailure(L"Database Open/Creation Failed for file " + path);
    return false;
}

bool ActivityLogDB::DropMachineData() {
    std::lock_guard guard(lock_);
    machineDataDropPending_ = !ExecuteSQL(L"drop table if exists MachineData");
    // The new table's rows are counted by a reader until the recount; a database of an earlier
    // build has no counts to forget.
    if (!machineDataDropPending_)
        connection_.Execute(L"DELETE FROM TableRowCounts WHERE TableName = 'MachineData'");
    return !machineDataDropPending_;
}

bool ActivityLogDB::CreateTables() {
    const std::vector<std::wstring> statements = CreateTableStatements();
    std::lock_guard guard(lock_);
    for (const std::wstring& statement : statements) {
        if (!ExecuteSQL(statement)) {
            TRACE_LINE(Utils::kTraceLevelFailure, kTraceSourceFile, L"CreateTables Failed");
            LogDatabaseFailure(L"Database Table Creation Failed");
            return false;
        }
    }
    // Until the recount, a reader counts a table without a kept count itself. A file that may
    // only be read, or one another connection holds, is recounted by the next batch or reopening.
    recountDue_ = !RecountRows();
    return true;
}

bool ActivityLogDB::ExecuteSQL(const std::wstring& sql) {
    std::lock_guard guard(lock_);
    return connection_.Execute(sql);
}

bool ActivityLogDB::CloseDatabase() {
    std::lock_guard guard(lock_);
    closedByCaller_ = true;
    EndBatch();
    return connection_.Close();
}

ActivityLogDB::DatabaseLock ActivityLogDB::LockDatabase() {
    return std::make_shared<const std::lock_guard<std::recursive_mutex>>(lock_);
}

void ActivityLogDB::SetIntelligenceUploadEnabled(bool enabled) {
    intelligenceUploadEnabled_.store(enabled);
}

void ActivityLogDB::SetBusyTimeout(int milliseconds) {
    std::lock_guard guard(lock_);
    connection_.SetBusyTimeout(milliseconds);
}

ActivityLogDB::Outcome ActivityLogDB::RunClassified(const std::wstring& sql,
                                                    const StatementText* kept,
                                                    const std::vector<SqlValue>& values,
                                                    const wchar_t* traceFormat, int traceLine,
                                                    const wchar_t* eventLogText) {
    std::lock_guard guard(lock_);
    if (BatchRolledBack()) {
        // Run now, the statement would commit on its own, outside the batch it belongs to.
        const std::string utf8 = Platform::WideToUtf8Lossy(sql);
        RecordRolledBackBatch(Utils::FormatWString(traceFormat, Platform::Utf8ToWideLossy(
                                                                    RenderStatement(utf8, values))),
                              eventLogText);
        return Outcome::StoreFault;
    }
    std::wstring failedStatement;
    if (kept ? connection_.ExecuteBound(*kept, values, failedStatement)
             : connection_.ExecuteBound(sql, values, failedStatement))
        return Outcome::Succeeded;
    return Fail(Utils::FormatWString(traceFormat, failedStatement), traceLine, eventLogText);
}

ActivityLogDB::Outcome ActivityLogDB::Fail(const std::wstring& traceText, int traceLine,
                                           const std::wstring& eventLogText) {
    // A batch that SQLite rolled back as a whole has lost the rows before this one as well.
    if (!connection_.IsOpen() || BatchRolledBack() ||
        IsStoreFault(connection_.LastExtendedResultCode(), connection_.LastErrorText())) {
        RecordStoreFault(traceText, eventLogText);
        return Outcome::StoreFault;
    }
    Utils::WriteTraceLine(Utils::kTraceLevelFailure, kTraceSourceFile, traceLine, L"%ls",
                          traceText);
    LogDatabaseFailure(eventLogText);
    return Outcome::OwnFailure;
}

void ActivityLogDB::RecordStoreFault(const std::wstring& traceText,
                                     const std::wstring& eventLogText) {
    const int code = connection_.LastExtendedResultCode();
    const std::wstring reason =
        connection_.IsOpen() ? connection_.LastErrorText() : kDatabaseNotOpenReason;
    if (IsMissingTable(code, reason))
        tableMissing_ = true;
    storeFault_ = StoreFault{eventLogText, traceText, reason, code};
}

bool ActivityLogDB::BatchRolledBack() const {
    return batchOpen_ && !connection_.InTransaction();
}

void ActivityLogDB::RecordRolledBackBatch(const std::wstring& traceText,
                                          const std::wstring& eventLogText) {
    // The failure that rolled the batch back, not yet taken, says more than this one.
    if (!storeFault_)
        storeFault_ = StoreFault{eventLogText, traceText, kBatchRolledBackReason, SQLITE_ABORT};
}

}  // namespace NorvakNetworkTrackingService
