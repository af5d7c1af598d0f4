// norvakctl status: the activity database's figures, read without waiting for any lock.
#include <sqlite3.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

#include "db/schema.h"
#include "db/sql_value.h"
#include "db/sqlite_connection.h"
#include "platform/types/text.h"
#include "tools/norvakctl/status_report.h"

namespace NorvakCtl {
namespace {

using NorvakNetworkTrackingService::SQLiteConnection;

using NorvakNetworkTrackingService::kEventTables;

// Every table of the database with the rows the service keeps for it; a table without a kept
// count (a database the service has not opened since it kept them) has an empty text.
constexpr wchar_t kKeptRowCounts[] =
    L"SELECT m.name, c.Rows FROM sqlite_master AS m LEFT JOIN TableRowCounts AS c "
    L"ON c.TableName = m.name WHERE m.type = 'table';";

// The database is locked when SQLite gave up waiting for another connection.
bool IsLocked(const SQLiteConnection& connection) {
    return connection.LastResultCode() == SQLITE_BUSY ||
           connection.LastResultCode() == SQLITE_LOCKED;
}

// SQLite has no result code of its own for a missing table, so the message text is matched. Ask
// straight after the failed call, before another one replaces the message.
bool IsMissingTable(const SQLiteConnection& connection) {
    return connection.LastErrorText().starts_with(L"no such table");
}

// A writer killed in mid-transaction leaves its rollback journal: until a connection that may
// write plays it back, the file holds part of that transaction, and a read-only reader is
// refused. Nothing is wrong with the database, and the service plays the journal back when it
// next opens it.
bool IsInterruptedWrite(const SQLiteConnection& connection) {
    return connection.LastExtendedResultCode() == SQLITE_READONLY_ROLLBACK;
}

// Records why the connection failed; the figures read so far are dropped with it.
void NoteFailure(const SQLiteConnection& connection, DatabaseStatus& status) {
    status.tables.clear();
    if (IsInterruptedWrite(connection)) {
        status.state = DatabaseState::Interrupted;
        status.problem =
            "a write was cut short; the service rolls it back when it next opens the database";
        return;
    }
    status.state = IsLocked(connection) ? DatabaseState::Locked : DatabaseState::Unreadable;
    status.problem = Platform::WideToUtf8Lossy(connection.LastErrorText());
}

// The table's rows, counted by a scan.
bool CountRows(SQLiteConnection& connection, const char* table, DatabaseStatus& status) {
    std::int32_t rows = 0;
    const std::wstring query = L"SELECT COUNT(*) FROM " + Platform::Utf8ToWideLossy(table);
    if (connection.ExecuteScalarInt(query, rows)) {
        status.tables.push_back({table, rows});
    } else if (IsMissingTable(connection)) {
        status.tables.push_back({table, std::nullopt});
    } else {
        NoteFailure(connection, status);
        return false;
    }
    return true;
}

// The event tables' rows as the service keeps them, in one small query; a table without a
// kept count is counted. False, with the failure noted, when the database cannot be read.
bool ReadRowCounts(SQLiteConnection& connection, DatabaseStatus& status) {
    std::vector<std::vector<std::string>> rows;
    if (!connection.QueryTextRows(kKeptRowCounts, rows)) {
        if (!IsMissingTable(connection)) {
            NoteFailure(connection, status);
            return false;
        }
        for (const char* table : kEventTables) {
            if (!CountRows(connection, table, status))
                return false;
        }
        return true;
    }
    std::map<std::string, std::string, std::less<>> kept;
    for (const auto& row : rows)
        kept.emplace(row.at(0), row.at(1));
    for (const char* table : kEventTables) {
        const auto found = kept.find(std::string_view(table));
        std::int32_t count = 0;
        if (found == kept.end()) {
            status.tables.push_back({table, std::nullopt});
        } else if (const std::string& text = found->second;
                   !text.empty() &&
                   std::from_chars(text.data(), text.data() + text.size(), count).ec ==
                       std::errc{}) {
            status.tables.push_back({table, count});
        } else if (!CountRows(connection, table, status)) {
            return false;
        }
    }
    return true;
}

}  // namespace

DatabaseStatus ReadDatabaseStatus(const std::string& path,
                                  const std::vector<std::string>& collections,
                                  std::vector<std::optional<std::string>>& positions) {
    DatabaseStatus status;
    status.path = path;
    positions.assign(collections.size(), std::nullopt);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        status.state = error ? DatabaseState::Unreadable : DatabaseState::Missing;
        if (error)
            status.problem = error.message();
        return status;
    }
    SQLiteConnection connection;
    // A status request must never hold the service up: no waiting, no writing.
    connection.SetBusyTimeout(0);
    if (!connection.Open(Platform::Utf8ToWideLossy(path), SQLITE_OPEN_READONLY)) {
        NoteFailure(connection, status);
        return status;
    }
    status.state = DatabaseState::Readable;
    if (!ReadRowCounts(connection, status))
        return status;
    for (std::size_t i = 0; i < collections.size(); ++i) {
        const NorvakNetworkTrackingService::BoundStatement statement{
            L"SELECT Position FROM ReadPositions WHERE Collection = ?;",
            {NorvakNetworkTrackingService::SqlText(Platform::Utf8ToWideLossy(collections[i]))}};
        if (!connection.QueryBoundText(statement, positions[i]) && !IsMissingTable(connection)) {
            NoteFailure(connection, status);
            positions.assign(collections.size(), std::nullopt);
            return status;
        }
    }
    return status;
}

}  // namespace NorvakCtl
