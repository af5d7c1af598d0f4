#include "db/sqlite_connection.h"

#include <charconv>
#include <optional>
#include <type_traits>

#include "platform/types/text.h"
#include "utils/csv_file_object.h"

namespace NorvakNetworkTrackingService {
namespace {

struct FreeMessage {
    void operator()(char* text) const { sqlite3_free(text); }
};
using SqliteText = std::unique_ptr<char, FreeMessage>;

// The value of one result row for ExecuteScalarInt: the decimal value of a row of exactly one
// non-NULL column, else 0.
std::int32_t RowScalarInt(int columnCount, const char* firstColumn) {
    if (columnCount != 1 || firstColumn == nullptr)
        return 0;
    const std::string_view text(firstColumn);
    std::int32_t parsed = 0;
    // Parsing stops at the first character that is no digit, so "7.9" gives 7; "abc" and the too
    // large "3000000000" give 0.
    if (std::from_chars(text.data(), text.data() + text.size(), parsed).ec != std::errc())
        return 0;
    return parsed;
}

// The row callback of ExecuteScalarInt: every row sets the value anew.
int ReadScalarInt(void* argument, int columnCount, char** values, char** /*columnNames*/) {
    *static_cast<std::int32_t*>(argument) =
        RowScalarInt(columnCount, columnCount > 0 ? values[0] : nullptr);
    // Any other value would make sqlite3_exec stop with SQLITE_ABORT.
    return 0;
}

// Resets a kept statement when its run ends, however it ends, so that it holds no lock. Its
// texts stay bound to the caller's storage (they are bound without a copy): every run binds all
// parameters again before its first step, so SQLite never reads one after its run.
class ResetAtEnd {
  public:
    explicit ResetAtEnd(sqlite3_stmt* statement) : statement_(statement) {}
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the next run
    // depends on this. The result is ignored: it only repeats the failure of the last step, which
    // the caller has recorded by then.
    ~ResetAtEnd() { sqlite3_reset(statement_); }
    ResetAtEnd(const ResetAtEnd&) = delete;
    ResetAtEnd& operator=(const ResetAtEnd&) = delete;

  private:
    sqlite3_stmt* statement_;
};

// SQLite's result code of binding the value to the parameter.
int Bind(sqlite3_stmt* statement, int index, const SqlValue& value) {
    return std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SqlNull>) {
                return sqlite3_bind_null(statement, index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return sqlite3_bind_int64(statement, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                return sqlite3_bind_double(statement, index, v);
            } else {
                // SQLITE_STATIC makes SQLite keep the pointer, so the values must outlive the run.
                // The explicit length keeps text with embedded NULs whole.
                return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_STATIC,
                                           SQLITE_UTF8);
            }
        },
        value);
}

}  // namespace

bool InitializeSqliteLibrary() {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

bool SQLiteConnection::Open(const std::wstring& path, int flags) {
    // Counted even if the open fails, since the previous connection is gone by then.
    ++changeEpoch_;
    lastResultCode_ = SQLITE_ERROR;
    // The mutex belongs to the old handle and must be left before closing frees it. The statements
    // go next, because sqlite3_close refuses with SQLITE_BUSY while any is unfinalized.
    ReleaseMutex();
    ForgetStatements();
    handle_.reset();
    const std::optional<std::string> file = Platform::TryWideToUtf8(path);
    if (!file)
        return false;
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(file->c_str(), &opened, flags, nullptr);
    // SQLite hands out a handle even when the open fails; it only carries the message then.
    std::unique_ptr<sqlite3, Closer> handle(opened);
    // The message lives in the failed handle; Record copies it before the local owner closes that
    // handle on return. handle_ stays empty, so IsOpen reports false.
    if (rc != SQLITE_OK)
        return Record(handle ? sqlite3_extended_errcode(handle.get()) : rc,
                      handle ? sqlite3_errmsg(handle.get()) : nullptr);
    // The extended codes tell a deleted file (SQLITE_READONLY_DBMOVED) from a read-only one.
    sqlite3_extended_result_codes(handle.get(), 1);
    // Another process reading the file (an operator's sqlite3, a backup) holds its lock only
    // briefly; waiting for it keeps an insert from failing as busy and losing its event.
    sqlite3_busy_timeout(handle.get(), busyTimeoutMs_);
    handle_ = std::move(handle);
    return Record(SQLITE_OK, nullptr);
}

bool SQLiteConnection::Close() {
    ++changeEpoch_;
    lastResultCode_ = SQLITE_ERROR;
    if (!handle_)
        return false;
    ReleaseMutex();
    // Every kept statement is finalized first, so the close cannot be refused.
    ForgetStatements();
    // Ownership is given up before the result is known, so the object counts as closed whatever
    // SQLite answers.
    lastResultCode_ = sqlite3_close(handle_.release());
    return lastResultCode_ == SQLITE_OK;
}

bool SQLiteConnection::InTransaction() const {
    // SQLite can roll a transaction back by itself after some errors, such as a full disk, so the
    // state is asked of SQLite and not tracked here.
    return handle_ && sqlite3_get_autocommit(handle_.get()) == 0;
}

std::int64_t SQLiteConnection::LastChanges() const {
    return handle_ ? sqlite3_changes64(handle_.get()) : 0;
}

bool SQLiteConnection::IsReadOnly() const {
    // The answer is -1 for an unknown database name, hence the comparison with 1.
    return handle_ && sqlite3_db_readonly(handle_.get(), "main") == 1;
}

bool SQLiteConnection::HasMoved() const {
    int moved = 0;
    // A file control that fails counts as not moved.
    return handle_ &&
           sqlite3_file_control(handle_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
               SQLITE_OK &&
           moved != 0;
}

void SQLiteConnection::HoldMutex() {
    // The mutex is recursive: a second enter would need a second leave, and ReleaseMutex makes
    // only one.
    if (!handle_ || heldMutex_ != nullptr)
        return;
    // nullptr, and nothing to hold, unless the connection was opened serialised.
    heldMutex_ = sqlite3_db_mutex(handle_.get());
    sqlite3_mutex_enter(heldMutex_);
}

void SQLiteConnection::ReleaseMutex() {
    if (heldMutex_ == nullptr)
        return;
    sqlite3_mutex_leave(heldMutex_);
    heldMutex_ = nullptr;
}

void SQLiteConnection::SetBusyTimeout(int milliseconds) {
    busyTimeoutMs_ = milliseconds;
    if (handle_)
        sqlite3_busy_timeout(handle_.get(), busyTimeoutMs_);
}

bool SQLiteConnection::Execute(const std::wstring& sql) {
    return Exec(sql, nullptr, nullptr);
}

bool SQLiteConnection::ExecuteToCSV(const std::wstring& sql, Utils::CSVFileObject& target) {
    return Exec(sql, &Utils::CSVFileObject::AddQueryRow, &target);
}

bool SQLiteConnection::QueryTextRows(const std::wstring& sql,
                                     std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::string>> read;
    const auto addRow = [](void* out, int count, char** values, char**) {
        auto& row = static_cast<std::vector<std::vector<std::string>>*>(out)->emplace_back();
        for (int i = 0; i < count; ++i)
            row.emplace_back(values[i] != nullptr ? values[i] : "");
        return 0;
    };
    if (!Exec(sql, addRow, &read))
        return false;
    rows = std::move(read);
    return true;
}

bool SQLiteConnection::ExecuteScalarInt(const std::wstring& sql, std::int32_t& out) {
    lastResultCode_ = SQLITE_ERROR;
    if (!handle_)
        return false;
    CompiledStatement* compiled = Compiled(sql, Conversion::Strict);
    // sqlite3_exec takes over for texts of several statements, of which only the first is
    // compiled, and for texts that did not compile. It records its own outcome, and this route
    // also advances the change epoch.
    if (!compiled || compiled->followedByMore) {
        std::int32_t value = 0;
        if (!Exec(sql, &ReadScalarInt, &value))
            return false;
        out = value;
        return true;
    }
    sqlite3_stmt* statement = compiled->statement.get();
    const ResetAtEnd reset(statement);
    // Parameters run as NULL here, not as what a bound run of the same text left.
    if (!compiled->parameterIsNull.empty())
        compiled->ClearBindings();
    std::int32_t value = 0;
    int rc = SQLITE_ROW;
    // All rows are read and each replaces the value before it: rows 3 and 5 give 5, no rows leave
    // 0.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        value = RowScalarInt(sqlite3_column_count(statement),
                             reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    if (rc != SQLITE_DONE)
        return Record(rc, sqlite3_errmsg(handle_.get()));
    out = value;
    return Record(SQLITE_OK, nullptr);
}

bool SQLiteConnection::ExecuteBound(const std::wstring& sql, const std::vector<SqlValue>& values,
                                    std::wstring& failedStatement) {
    lastResultCode_ = SQLITE_ERROR;
    // On a closed connection the null statement leads RunBound to render the failed statement,
    // with the code left at SQLITE_ERROR.
    return RunBound(handle_ ? Compiled(sql, Conversion::Lossy) : nullptr, sql, values,
                    failedStatement);
}

bool SQLiteConnection::ExecuteBound(const StatementText& sql, const std::vector<SqlValue>& values,
                                    std::wstring& failedStatement) {
    lastResultCode_ = SQLITE_ERROR;
    return RunBound(handle_ ? Compiled(sql) : nullptr, sql.Text(), values, failedStatement);
}

bool SQLiteConnection::RunBound(CompiledStatement* compiled, const std::wstring& sql,
                                const std::vector<SqlValue>& values,
                                std::wstring& failedStatement) {
    const auto fail = [&](sqlite3_stmt* prepared) {
        // Expanding reads the bound texts, so it must happen while the caller's values are alive
        // and before the bindings change. It yields nullptr when memory runs out or the result is
        // too long; the text is then rendered from the values.
        const SqliteText expanded(prepared ? sqlite3_expanded_sql(prepared) : nullptr);
        failedStatement = Platform::Utf8ToWideLossy(
            expanded ? std::string(expanded.get())
                     : RenderStatement(Platform::WideToUtf8Lossy(sql), values));
        return false;
    };
    if (!compiled)
        return fail(nullptr);
    sqlite3_stmt* prepared = compiled->statement.get();
    const ResetAtEnd reset(prepared);
    if (!BindAll(*compiled, values))
        return fail(prepared);
    int rc = SQLITE_ROW;
    // Rows the statement returns are discarded; only SQLITE_DONE means that it ran to its end.
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(prepared);
    if (rc != SQLITE_DONE) {
        Record(rc, sqlite3_errmsg(handle_.get()));
        return fail(prepared);
    }
    return Record(SQLITE_OK, nullptr);
}

bool SQLiteConnection::QueryBoundText(const BoundStatement& statement,
                                      std::optional<std::string>& out) {
    lastResultCode_ = SQLITE_ERROR;
    if (!handle_)
        return false;
    CompiledStatement* compiled = Compiled(statement.sql, Conversion::Lossy);
    if (!compiled)
        return false;
    sqlite3_stmt* prepared = compiled->statement.get();
    const ResetAtEnd reset(prepared);
    if (!BindAll(*compiled, statement.values))
        return false;
    std::optional<std::string> value;
    int rc = sqlite3_step(prepared);
    if (rc == SQLITE_ROW) {
        // The text is fetched before its length, because the conversion to text can change the
        // byte count. A NULL cell gives nullptr and leaves the value unset.
        if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(prepared, 0)))
            value.emplace(text, static_cast<std::size_t>(sqlite3_column_bytes(prepared, 0)));
        // The other rows are ignored but still stepped through, so an error after the first row
        // fails the query and leaves out untouched.
        while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        }
    }
    if (rc != SQLITE_DONE)
        return Record(rc, sqlite3_errmsg(handle_.get()));
    out = std::move(value);
    return Record(SQLITE_OK, nullptr);
}

bool SQLiteConnection::BindAll(CompiledStatement& compiled, const std::vector<SqlValue>& values) {
    // Parameters left from an earlier run may point at storage gone since: cleared before the
    // failure's expanded text reads them.
    const auto fail = [&](int resultCode, const char* message) {
        // The message may sit in the connection's own buffer, so it is copied before the next
        // SQLite call.
        const bool recorded = Record(resultCode, message);
        compiled.ClearBindings();
        return recorded;
    };
    std::vector<char>& isNull = compiled.parameterIsNull;
    // The counts must match exactly: a statement with two parameters refuses one value and three
    // values alike, before anything is bound.
    if (isNull.size() != values.size())
        return fail(SQLITE_RANGE, "parameter count does not match the values");
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool null = std::holds_alternative<SqlNull>(values[i]);
        // After a run with {7, NULL}, a run with {5, NULL} binds only the first parameter.
        if (null && isNull[i])
            continue;
        // SQLite numbers parameters from 1.
        const int bound = Bind(compiled.statement.get(), static_cast<int>(i + 1), values[i]);
        if (bound != SQLITE_OK)
            return fail(bound, sqlite3_errmsg(handle_.get()));
        isNull[i] = null;
    }
    return true;
}

void SQLiteConnection::CompiledStatement::ClearBindings() {
    sqlite3_clear_bindings(statement.get());
    // The flags must change together with the bindings: a flag claiming NULL over an old text
    // would make BindAll skip the parameter and leave a pointer to storage that may be gone.
    parameterIsNull.assign(parameterIsNull.size(), true);
}

SQLiteConnection::CompiledStatement* SQLiteConnection::Compiled(const StatementText& sql) {
    for (const auto& [id, compiled] : statementsById_) {
        if (id == sql.Id())
            return compiled;
    }
    // This call may empty both caches, so the entry for the number is added only afterwards.
    CompiledStatement* compiled = Compiled(sql.Text(), Conversion::Lossy);
    if (!compiled)
        return nullptr;
    // Numbers of texts made at run time, one after another, do not pile up.
    if (statementsById_.size() >= kMaxCachedStatements)
        statementsById_.clear();
    // The pointer stays good because an unordered_map does not move its elements when it grows,
    // and they are removed only by ForgetStatements, which drops these pointers too.
    statementsById_.emplace_back(sql.Id(), compiled);
    return compiled;
}

void SQLiteConnection::ForgetStatements() {
    statementsById_.clear();
    statements_.clear();
}

SQLiteConnection::CompiledStatement* SQLiteConnection::Compiled(const std::wstring& text,
                                                                Conversion conversion) {
    // A hit ignores the conversion mode, which matters only when a text is first prepared.
    if (const auto kept = statements_.find(text); kept != statements_.end())
        return &kept->second;
    std::string sql;
    if (conversion == Conversion::Lossy) {
        sql = Platform::WideToUtf8Lossy(text);
    } else if (auto strict = Platform::TryWideToUtf8(text)) {
        sql = std::move(*strict);
    } else {
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Counting the terminating NUL in the length spares SQLite a copy of the text. The tail points
    // into the local string, so it is examined before returning.
    const int rc = sqlite3_prepare_v3(handle_.get(), sql.c_str(), static_cast<int>(sql.size() + 1),
                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    CompiledStatement compiled{std::unique_ptr<sqlite3_stmt, Finalizer>(raw), false, {}};
    // A text that is empty or only a comment prepares without error but yields no statement; it is
    // recorded as SQLITE_MISUSE.
    if (rc != SQLITE_OK || !compiled.statement) {
        Record(rc == SQLITE_OK ? SQLITE_MISUSE : rc, sqlite3_errmsg(handle_.get()));
        return nullptr;
    }
    // "SELECT 1; " counts as one statement, "SELECT 1; SELECT 2" as more. A trailing comment also
    // counts as more.
    compiled.followedByMore =
        tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos;
    compiled.parameterIsNull.assign(
        static_cast<std::size_t>(sqlite3_bind_parameter_count(compiled.statement.get())), true);
    // Emptying comes before the insertion, or the pointer returned below would dangle. The 33rd
    // distinct text therefore starts a new cache.
    if (statements_.size() >= kMaxCachedStatements)
        ForgetStatements();
    // The pointer holds until the cache is next emptied, so callers finish with it before
    // compiling another text.
    return &statements_.emplace(text, std::move(compiled)).first->second;
}

bool SQLiteConnection::Exec(const std::wstring& sql, sqlite3_callback callback, void* argument) {
    ++changeEpoch_;
    lastResultCode_ = SQLITE_ERROR;
    if (!handle_)
        return false;
    const std::optional<std::string> text = Platform::TryWideToUtf8(sql);
    if (!text)
        return Record(SQLITE_ERROR, "statement text has no UTF-8 form");
    char* rawMessage = nullptr;
    const int rc = sqlite3_exec(handle_.get(), text->c_str(), callback, argument, &rawMessage);
    const SqliteText message(rawMessage);
    // Record copies the message, which SQLite allocated and which is freed on return.
    return Record(rc, message.get());
}

// Returns whether the code means success, so callers can record and return in one step. Without a
// message, SQLite's general text for the code is used.
bool SQLiteConnection::Record(int resultCode, const char* message) {
    lastResultCode_ = resultCode;
    if (resultCode == SQLITE_OK)
        lastErrorText_.clear();
    else
        lastErrorText_ = Platform::Utf8ToWideLossy(message ? message : sqlite3_errstr(resultCode));
    return resultCode == SQLITE_OK;
}

}  // namespace NorvakNetworkTrackingService
