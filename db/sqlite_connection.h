#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/sql_value.h"

namespace Utils {
class CSVFileObject;
}

namespace NorvakNetworkTrackingService {

// Sets SQLite up for the service's use, once in a process, before any other thread calls SQLite
// (its settings may only change then). It keeps no memory statistics, which nothing here reads:
// otherwise every allocation SQLite makes takes a process-wide mutex, an atomic operation
// per call in a process of several threads. False when SQLite was already initialised, which
// leaves it as it was.
bool InitializeSqliteLibrary();

// Owner of one SQLite connection: opens and closes it, runs complete statements, statements
// with bound values, and queries into a CSV object, one integer or one text. Every call first
// sets the last result code to SQLITE_ERROR, so a call on a closed connection leaves it there.
//
// Bound statements and single-statement scalar queries are compiled once per text and kept
// (reset after every run), so an event's insert does not parse its SQL again.
//
// Threads: not synchronised; the owner (ActivityLogDB) serialises every call under its lock.
class SQLiteConnection {
  public:
    // How long a statement waits for another connection's lock before it fails as busy.
    static constexpr int kBusyTimeoutMs = 5000;

    // Read-write, created when missing, serialised mode (65542).
    static constexpr int kDefaultOpenFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

    SQLiteConnection() = default;
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;
    ~SQLiteConnection() { ReleaseMutex(); }

    // True when SQLite opened the file. A connection already open is closed first. SQLite opens
    // a file it may not write read-only even when asked for read-write (see IsReadOnly).
    bool Open(const std::wstring& path, int flags);
    // False when no connection was open; else whether SQLite closed it.
    bool Close();
    bool IsOpen() const { return handle_ != nullptr; }
    // True while a transaction is open (BEGIN ran, and neither COMMIT nor a rollback since).
    bool InTransaction() const;
    // Rows the last completed INSERT, UPDATE or DELETE changed (SQLite's count; 0 when closed).
    std::int64_t LastChanges() const;
    // True when the open file can only be read.
    bool IsReadOnly() const;
    // True when the open file is gone from its path or the path now names another file.
    bool HasMoved() const;
    // How long a statement waits for another connection's lock (kBusyTimeoutMs unless set); kept
    // for later openings too.
    void SetBusyTimeout(int milliseconds);

    // In serialised mode every SQLite call locks the connection's own mutex, an atomic operation
    // each time in a process of several threads. HoldMutex takes it once and keeps it until
    // ReleaseMutex, Close or Open, so that the calls in between, on the same thread, find it
    // already theirs: for a run of many calls, such as a batch of inserts. The thread that holds
    // it must release it. Nothing while no connection is open or it is held already.
    void HoldMutex();
    void ReleaseMutex();

    // Runs the complete statement (several may be separated by semicolons).
    bool Execute(const std::wstring& sql);
    // Runs the query and passes every result row to the CSV object.
    bool ExecuteToCSV(const std::wstring& sql, Utils::CSVFileObject& target);
    // Runs the query; out becomes the decimal value of the last row's single column (0 when no
    // row or another shape) and is written only on success. A text of several statements runs
    // them all.
    bool ExecuteScalarInt(const std::wstring& sql, std::int32_t& out);
    // Prepares one statement, binds the values to its parameters in order and runs it to the
    // end. On failure failedStatement receives the statement with its values as SQLite expands
    // them (rendered the same way when it could not be prepared); it is untouched on success.
    bool ExecuteBound(const BoundStatement& statement, std::wstring& failedStatement) {
        return ExecuteBound(statement.sql, statement.values, failedStatement);
    }
    bool ExecuteBound(const std::wstring& sql, const std::vector<SqlValue>& values,
                      std::wstring& failedStatement);
    // The same for a statement text known by its number.
    bool ExecuteBound(const StatementText& sql, const std::vector<SqlValue>& values,
                      std::wstring& failedStatement);
    // Runs the query; rows receives every result row's cells as text (NULL as empty text) and is
    // written only on success.
    bool QueryTextRows(const std::wstring& sql, std::vector<std::vector<std::string>>& rows);
    // Runs one query with bound values; out becomes the text of the first row's first column,
    // nothing when there is no row or the cell is NULL, and is written only on success.
    bool QueryBoundText(const BoundStatement& statement, std::optional<std::string>& out);

    // SQLite's primary result code of the last call.
    // Counts the calls that may have changed the database in ways a caller cannot follow row by
    // row: opening, closing, and every complete statement text (transactions, deletes, schema).
    // Bound statements and scalar queries leave it as it is.
    std::uint64_t ChangeEpoch() const { return changeEpoch_; }

    int LastResultCode() const { return lastResultCode_ & 0xff; }
    // The same with its extended detail (SQLITE_READONLY_DBMOVED, SQLITE_IOERR_WRITE, ...).
    int LastExtendedResultCode() const { return lastResultCode_; }
    // SQLite's message for the last failed call; empty after a success.
    const std::wstring& LastErrorText() const { return lastErrorText_; }

    // How many compiled statements are kept; the cache starts over when it is full, which only
    // texts built at run time can cause.
    static constexpr std::size_t kMaxCachedStatements = 32;

  private:
    struct Closer {
        void operator()(sqlite3* handle) const { sqlite3_close(handle); }
    };
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    struct CompiledStatement {
        std::unique_ptr<sqlite3_stmt, Finalizer> statement;
        bool followedByMore = false;  // the text holds further statements after this one
        // Which parameters are bound to NULL now (all when prepared): bindings outlast a reset,
        // so a NULL already in place is not bound again.
        std::vector<char> parameterIsNull;

        // Every parameter back to NULL.
        void ClearBindings();
    };

    // How a statement text becomes UTF-8 for SQLite when it is first prepared.
    enum class Conversion {
        Lossy,   // a code unit that is no character becomes U+FFFD
        Strict,  // such a text is not prepared (nullptr, nothing recorded)
    };
    // The compiled first statement of the text, from the cache (kept by the text itself, so a
    // kept statement is found without converting it) or prepared now; nullptr on failure, with
    // the outcome recorded.
    CompiledStatement* Compiled(const std::wstring& sql, Conversion conversion);
    // The same for a statement text known by its number.
    CompiledStatement* Compiled(const StatementText& sql);
    // Runs the compiled statement (nullptr: it could not be prepared) with the values bound,
    // as ExecuteBound describes.
    bool RunBound(CompiledStatement* compiled, const std::wstring& sql,
                  const std::vector<SqlValue>& values, std::wstring& failedStatement);
    // Forgets every kept statement, finalizing it.
    void ForgetStatements();

    // Runs sqlite3_exec with the row callback and its argument and records the outcome.
    bool Exec(const std::wstring& sql, sqlite3_callback callback, void* argument);
    // Binds the values to the statement's parameters in order; false, with the outcome
    // recorded, when their number differs or SQLite refuses one.
    bool BindAll(CompiledStatement& compiled, const std::vector<SqlValue>& values);
    // Records the outcome of a call: the code, and the message or an empty text.
    bool Record(int resultCode, const char* message);

    std::unique_ptr<sqlite3, Closer> handle_;
    // Finalized before the connection closes: declared after it, cleared before every close.
    std::unordered_map<std::wstring, CompiledStatement> statements_;
    // The kept statements of StatementText objects, by their numbers (entries of statements_).
    std::vector<std::pair<std::uint64_t, CompiledStatement*>> statementsById_;
    sqlite3_mutex* heldMutex_ = nullptr;  // the connection's mutex while HoldMutex keeps it
    std::uint64_t changeEpoch_ = 0;
    int lastResultCode_ = SQLITE_ERROR;
    int busyTimeoutMs_ = kBusyTimeoutMs;
    std::wstring lastErrorText_;
};

}  // namespace NorvakNetworkTrackingService
