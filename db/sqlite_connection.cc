#include "db/sqlite_connection.h"

#include <charconv>
#include <optional>
#include <type_traits>

#include "platform/types/text.h"
#include "utils/csv_file_object.h"

namespace NorvakNetworkTrackingService {
namespace {

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

struct FreeMessage {
    void operator()(char* text) const { sqlite3_free(text); }
};
using SqliteText = std::unique_ptr<char, FreeMessage>;

// The row callback of ExecuteScalarInt: every row resets the value, a row of exactly one
// non-NULL column sets it to that column's decimal value.
int ReadScalarInt(void* argument, int columnCount, char** values, char** /*columnNames*/) {
    auto& out = *static_cast<std::int32_t*>(argument);
    out = 0;
    if (columnCount == 1 && values[0] != nullptr) {
        const std::string_view text(values[0]);
        std::int32_t parsed = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), parsed).ec == std::errc())
            out = parsed;
    }
    return 0;
}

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
                return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_STATIC,
                                           SQLITE_UTF8);
            }
        },
        value);
}

}  // namespace

bool SQLiteConnection::Open(const std::wstring& path, int flags) {
    lastResultCode_ = SQLITE_ERROR;
    handle_.reset();
    const std::optional<std::string> file = Platform::TryWideToUtf8(path);
    if (!file)
        return false;
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(file->c_str(), &opened, flags, nullptr);
    // SQLite hands out a handle even when the open fails; it only carries the message then.
    std::unique_ptr<sqlite3, Closer> handle(opened);
    Record(rc, rc == SQLITE_OK || !handle ? nullptr : sqlite3_errmsg(handle.get()));
    if (rc == SQLITE_OK) {
        // Another process reading the file (an operator's sqlite3, a backup) holds its lock only
        // briefly; waiting for it keeps an insert from failing as busy and losing its event.
        sqlite3_busy_timeout(handle.get(), kBusyTimeoutMs);
        handle_ = std::move(handle);
    }
    return rc == SQLITE_OK;
}

bool SQLiteConnection::Close() {
    lastResultCode_ = SQLITE_ERROR;
    if (!handle_)
        return false;
    // Statements never outlive the call that prepared them, so the close cannot be refused.
    lastResultCode_ = sqlite3_close(handle_.release());
    return lastResultCode_ == SQLITE_OK;
}

bool SQLiteConnection::Execute(const std::wstring& sql) {
    return Exec(sql, nullptr, nullptr);
}

bool SQLiteConnection::ExecuteToCSV(const std::wstring& sql, Utils::CSVFileObject& target) {
    return Exec(sql, &Utils::CSVFileObject::AddQueryRow, &target);
}

bool SQLiteConnection::ExecuteScalarInt(const std::wstring& sql, std::int32_t& out) {
    std::int32_t value = 0;
    if (!Exec(sql, &ReadScalarInt, &value))
        return false;
    out = value;
    return true;
}

bool SQLiteConnection::ExecuteBound(const BoundStatement& statement,
                                    std::wstring& failedStatement) {
    lastResultCode_ = SQLITE_ERROR;
    const std::string sql = Platform::WideToUtf8Lossy(statement.sql);
    const auto fail = [&](sqlite3_stmt* prepared) {
        const SqliteText expanded(prepared ? sqlite3_expanded_sql(prepared) : nullptr);
        failedStatement = Platform::Utf8ToWideLossy(
            expanded ? std::string(expanded.get()) : RenderStatement(sql, statement.values));
        return false;
    };
    if (!handle_)
        return fail(nullptr);

    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(handle_.get(), sql.c_str(),
                                            static_cast<int>(sql.size() + 1), &raw, nullptr);
    const Statement compiled(raw);
    if (prepared != SQLITE_OK || !compiled) {
        Record(prepared == SQLITE_OK ? SQLITE_MISUSE : prepared, sqlite3_errmsg(handle_.get()));
        return fail(nullptr);
    }
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(compiled.get())) !=
        statement.values.size()) {
        Record(SQLITE_RANGE, "parameter count does not match the values");
        return fail(compiled.get());
    }
    for (std::size_t i = 0; i < statement.values.size(); ++i) {
        const int bound = Bind(compiled.get(), static_cast<int>(i + 1), statement.values[i]);
        if (bound != SQLITE_OK) {
            Record(bound, sqlite3_errmsg(handle_.get()));
            return fail(compiled.get());
        }
    }
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(compiled.get());
    if (rc != SQLITE_DONE) {
        Record(rc, sqlite3_errmsg(handle_.get()));
        return fail(compiled.get());
    }
    return Record(SQLITE_OK, nullptr);
}

bool SQLiteConnection::Exec(const std::wstring& sql, sqlite3_callback callback, void* argument) {
    lastResultCode_ = SQLITE_ERROR;
    if (!handle_)
        return false;
    const std::optional<std::string> text = Platform::TryWideToUtf8(sql);
    if (!text)
        return Record(SQLITE_ERROR, "statement text has no UTF-8 form");
    char* rawMessage = nullptr;
    const int rc = sqlite3_exec(handle_.get(), text->c_str(), callback, argument, &rawMessage);
    const SqliteText message(rawMessage);
    return Record(rc, message.get());
}

bool SQLiteConnection::Record(int resultCode, const char* message) {
    lastResultCode_ = resultCode;
    if (resultCode == SQLITE_OK)
        lastErrorText_.clear();
    else
        lastErrorText_ = Platform::Utf8ToWideLossy(message ? message : sqlite3_errstr(resultCode));
    return resultCode == SQLITE_OK;
}

}  // namespace NorvakNetworkTrackingService
