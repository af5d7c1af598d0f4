// The rows of each event table kept in TableRowCounts: recounted when the service opens the
// database, then changed by the transaction that changes the table, once per batch or statement.
#include <utility>

#include "db/activitylogdb.h"
#include "db/schema.h"
#include "platform/types/text.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr wchar_t kAddRows[] = L"UPDATE TableRowCounts SET Rows = Rows + ? WHERE TableName = ?;";

constexpr wchar_t kKeepRowsFailed[] = L"Keeping the Table Row Counts Failed";
constexpr wchar_t kKeepRowsFailedEvent[] = L"Database Table(Table Row Counts) Update Failed";

std::wstring RecountStatements() {
    std::wstring sql = L"DELETE FROM TableRowCounts;";
    for (const char* table : kEventTables) {
        const std::wstring name = Platform::Utf8ToWideLossy(table);
        sql += L" INSERT INTO TableRowCounts (TableName, Rows) SELECT '" + name +
               L"', count(*) FROM " + name + L";";
    }
    return sql;
}

}  // namespace

bool ActivityLogDB::RecountRows() {
    std::lock_guard guard(lock_);
    rowCountsKept_ = false;
    notedRowChanges_ = {};
    if (!connection_.Execute(L"SAVEPOINT RecountRows"))
        return false;
    if (!connection_.Execute(RecountStatements())) {
        if (connection_.InTransaction())
            connection_.Execute(L"ROLLBACK TO RecountRows");
        connection_.Execute(L"RELEASE RecountRows");
        return false;
    }
    rowCountsKept_ = connection_.Execute(L"RELEASE RecountRows");
    // A commit refused as busy leaves the transaction open.
    if (!rowCountsKept_ && connection_.InTransaction())
        connection_.Execute(L"ROLLBACK");
    return rowCountsKept_;
}

void ActivityLogDB::NoteChangedRows(EventTable table, int sign) {
    if (rowCountsKept_)
        notedRowChanges_.at(static_cast<std::size_t>(table)) += sign * connection_.LastChanges();
}

bool ActivityLogDB::KeepNotedRows() {
    const std::array<std::int64_t, 7> changes = std::exchange(notedRowChanges_, {});
    if (!rowCountsKept_)
        return true;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i] == 0)
            continue;
        std::wstring failedStatement;
        if (!connection_.ExecuteBound(
                kAddRows, {changes[i], SqlText(Platform::Utf8ToWideLossy(kEventTables[i]))},
                failedStatement))
            return false;
    }
    return true;
}

bool ActivityLogDB::CountedWrite(const std::function<bool()>& write) {
    std::lock_guard guard(lock_);
    // A batch keeps its changes when it commits.
    if (!rowCountsKept_ || batchOpen_)
        return write();
    const bool ownTransaction = !connection_.InTransaction();
    if (ownTransaction && !ExecuteKeepingUXCount(L"SAVEPOINT CountedWrite")) {
        // Only a closed connection refuses a savepoint: the write fails with its own report.
        const bool written = write();
        notedRowChanges_ = {};
        return written;
    }
    const bool written = write();
    if (ownTransaction && !written && notedRowChanges_ == decltype(notedRowChanges_){}) {
        // Nothing to keep: the savepoint ends without a commit that could fail in its turn.
        if (connection_.InTransaction()) {
            connection_.Execute(L"ROLLBACK TO CountedWrite");
            connection_.Execute(L"RELEASE CountedWrite");
        }
        return false;
    }
    // SQLite rolls the whole transaction back for some failures (a full disk, an I/O error), and
    // the changes with it.
    if (!connection_.InTransaction()) {
        notedRowChanges_ = {};
        return false;
    }
    if (!KeepNotedRows()) {
        Fail(kKeepRowsFailed, __LINE__, kKeepRowsFailedEvent);
        if (ownTransaction && connection_.InTransaction()) {
            connection_.Execute(L"ROLLBACK TO CountedWrite");
            connection_.Execute(L"RELEASE CountedWrite");
        }
        return false;
    }
    if (ownTransaction && !ExecuteKeepingUXCount(L"RELEASE CountedWrite")) {
        // A commit refused as busy leaves the transaction open.
        Fail(kKeepRowsFailed, __LINE__, kKeepRowsFailedEvent);
        if (connection_.InTransaction())
            connection_.Execute(L"ROLLBACK");
        return false;
    }
    return written;
}

bool ActivityLogDB::ExecuteKeepingUXCount(const std::wstring& sql) {
    const std::uint64_t epochBefore = connection_.ChangeEpoch();
    if (!connection_.Execute(sql))
        return false;
    FollowIntelligenceUXRows(epochBefore, 0);
    return true;
}

}  // namespace NorvakNetworkTrackingService
