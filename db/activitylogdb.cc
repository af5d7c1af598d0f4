#include "db/activitylogdb.h"

#include "db/database_failure.h"
#include "db/schema.h"
#include "utils/files.h"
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
    return ExecuteSQL(L"drop table if exists MachineData");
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
    return true;
}

bool ActivityLogDB::ExecuteSQL(const std::wstring& sql) {
    std::lock_guard guard(lock_);
    return connection_.Execute(sql);
}

bool ActivityLogDB::CloseDatabase() {
    std::lock_guard guard(lock_);
    return connection_.Close();
}

ActivityLogDB::DatabaseLock ActivityLogDB::LockDatabase() {
    return std::make_shared<const std::lock_guard<std::recursive_mutex>>(lock_);
}

void ActivityLogDB::SetIntelligenceUploadEnabled(bool enabled) {
    intelligenceUploadEnabled_.store(enabled);
}

bool ActivityLogDB::RunReported(const BoundStatement& statement, const wchar_t* traceFormat,
                                int traceLine, const std::wstring& eventLogText) {
    std::lock_guard guard(lock_);
    std::wstring failedStatement;
    if (connection_.ExecuteBound(statement, failedStatement))
        return true;
    Utils::WriteTraceLine(Utils::kTraceLevelFailure, kTraceSourceFile, traceLine, traceFormat,
                          failedStatement);
    LogDatabaseFailure(eventLogText);
    return false;
}

}  // namespace NorvakNetworkTrackingService
