// The store faults of ActivityLogDB: taking and reporting them, and repairing the store after one.
#include <ctime>
#include <utility>

#include "db/activitylogdb.h"
#include "db/database_failure.h"
#include "db/database_file.h"
#include "utils/files.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {
namespace {

// The leading space belongs to the match, so the word is replaced only where it stands apart from
// the word before it.
constexpr std::wstring_view kFailed = L" Failed";
constexpr std::wstring_view kResumed = L" Resumed";

}  // namespace

// Taking the fault also clears it, so one fault is handed out once, even when several threads ask.
std::optional<StoreFault> ActivityLogDB::TakeStoreFault() {
    std::lock_guard guard(lock_);
    return std::exchange(storeFault_, std::nullopt);
}

void ActivityLogDB::ReportStoreFault(const StoreFault& fault) {
    TRACE_LINE(Utils::kTraceLevelFailure, kTraceSourceFile, L"%ls", fault.traceText);
    LogDatabaseFailure(fault.eventLogText, {fault.reason});
}

// Builds the closing entry from the text of the failure: "Database Table(Machine Data) Insertion
// Failed" becomes "Database Table(Machine Data) Insertion Resumed". The search runs from the end,
// so an earlier " Failed" stays; a text without one gets " Resumed" appended.
void ActivityLogDB::ReportStoreFaultEnded(const std::wstring& eventLogText,
                                          std::uint64_t heldEvents) {
    std::wstring text = eventLogText;
    if (const auto failed = text.rfind(kFailed); failed != std::wstring::npos)
        text.replace(failed, kFailed.size(), kResumed);
    else
        text += kResumed;
    LogDatabaseFailureEnded(
        text, {std::to_wstring(heldEvents) + L" events held back during the fault were stored"});
}

// Chooses the repair from the state of the file first and of the connection second. True means
// that the store may be tried again, not that a write has succeeded. A database the caller closed
// is never reopened here.
bool ActivityLogDB::RecoverFromStoreFault() {
    std::lock_guard guard(lock_);
    if (databasePath_.empty() || closedByCaller_)
        return false;
    switch (InspectDatabaseFile(databasePath_)) {
        case DatabaseFileContent::NotADatabase:
            return SetAsideDamagedDatabase() && Reopen();
        case DatabaseFileContent::Missing:
            return Reopen();
        case DatabaseFileContent::Other:
            break;
    }
    if (!connection_.IsOpen() || connection_.HasMoved() || connection_.IsReadOnly())
        return Reopen();
    if (tableMissing_)
        return RestoreStartState();
    // Busy, full or an I/O error: nothing to repair; the retry tells.
    return true;
}

bool ActivityLogDB::Reopen() {
    EndBatch();
    rowCountsKept_ = false;
    recountDue_ = false;
    connection_.Close();
    Utils::MakeFilePrivate(databasePath_);
    // SQLite opens a file it may not write read-only; that is no repair.
    if (!connection_.Open(databasePath_, SQLiteConnection::kDefaultOpenFlags) ||
        connection_.IsReadOnly())
        return false;
    return RestoreStartState();
}

bool ActivityLogDB::RestoreStartState() {
    // The order matters: a pending drop has to come before CreateTables, which then makes the
    // table anew, and the machine row needs that table. If no machine row was ever kept, there is
    // nothing to restore and the result is true.
    if (machineDataDropPending_ && !DropMachineData())
        return false;
    if (!CreateTables())
        return false;
    tableMissing_ = false;
    return !machineRow_ || InsertMachineRow(*machineRow_);
}

bool ActivityLogDB::SetAsideDamagedDatabase() {
    // Closed before the rename, since an open connection would go on using the file under its new
    // name.
    connection_.Close();
    const std::optional<std::wstring> setAside =
        SetAsideDamagedFile(databasePath_, std::time(nullptr));
    if (!setAside) {
        TRACE_LINE(Utils::kTraceLevelFailure, kTraceSourceFile,
                   L"Database File Is Not a Database and Could Not Be Set Aside: %ls",
                   databasePath_);
        LogDatabaseFailure(L"Database File Is Not a Database and Could Not Be Set Aside: " +
                           databasePath_);
        return false;
    }
    TRACE_LINE(Utils::kTraceLevelFailure, kTraceSourceFile,
               L"Database File Is Not a Database, Set Aside as %ls", *setAside);
    LogDatabaseFailure(L"Database File Is Not a Database, Set Aside as " + *setAside);
    return true;
}

}  // namespace NorvakNetworkTrackingService
