/*
 * Tests SQLiteConnection on real database files: result codes and messages, bound values, the
 * statements it keeps compiled, its mutex, and closing and reopening. A test starts from a fresh
 * temporary root with test.db already open as connection_. Results come back through the
 * connection or, where the stored values matter, through TestSupport::Query on the same file. When
 * ExecuteBound fails, its last argument receives the statement with the values written into it,
 * and several tests compare that text exactly. Much of the file guards the kept statements, whose
 * bindings, locks and schema must not leak from one run into the next.
 */
#include "db/sqlite_connection.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/sqlite_query.h"
#include "tests/support/temp_root.h"

namespace NorvakNetworkTrackingService {
namespace {

class SQLiteConnectionTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can take connection_
    // as open.
    void SetUp() override {
        ASSERT_TRUE(connection_.Open((root_.Path() / "test.db").wstring(),
                                     SQLiteConnection::kDefaultOpenFlags));
    }

    // Members are destroyed in reverse order: connection_ must stay below root_ so that the
    // database is closed before its directory goes.
    TestSupport::TempMachineRoot root_;
    SQLiteConnection connection_;
};

TEST_F(SQLiteConnectionTest, ClosedConnectionFailsEveryCallWithResultCodeOne) {
    SQLiteConnection closed;
    // No query here yields 99, so finding it again shows that a failed call leaves the output
    // alone.
    std::int32_t value = 99;
    std::wstring failed;
    EXPECT_FALSE(closed.Close());
    EXPECT_FALSE(closed.Execute(L"select 1"));
    EXPECT_FALSE(closed.ExecuteScalarInt(L"select 1", value));
    // There is no SQLite handle to expand this statement, yet the failure text is still complete:
    // the quote in a'b is doubled and the whole is set in quotes.
    EXPECT_FALSE(closed.ExecuteBound({L"select ?", {SqlText(L"a'b")}}, failed));
    EXPECT_EQ(closed.LastResultCode(), 1);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(failed, L"select 'a''b'");

    // Once closed, a connection behaves like one that was never opened, and a second Close fails
    // too.
    ASSERT_TRUE(connection_.Close());
    EXPECT_FALSE(connection_.Close());
    EXPECT_FALSE(connection_.Execute(L"select 1"));
}

TEST_F(SQLiteConnectionTest, OpenFailsForAFileThatCannotBeCreated) {
    SQLiteConnection connection;
    // SQLite creates a missing file but no missing directories.
    EXPECT_FALSE(connection.Open((root_.Path() / "missing/dir/x.db").wstring(),
                                 SQLiteConnection::kDefaultOpenFlags));
    EXPECT_EQ(connection.LastResultCode(), SQLITE_CANTOPEN);
    // sqlite3_open_v2 can hand out a handle even when it fails; the connection must count as
    // closed all the same.
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_FALSE(connection.Close());
}

// The last row decides, and it counts if it has a single integer column. No row, two columns, NULL
// or text give 0 and still succeed. In the last case the NULL wins over the 2 before it, so an
// earlier row's value does not linger.
TEST_F(SQLiteConnectionTest, ScalarIntReadsTheLastRowsSingleColumn) {
    const struct {
        const wchar_t* sql;
        std::int32_t value;
    } cases[] = {
        {L"select 42", 42},
        {L"select -7", -7},
        {L"select 1 union all select 2", 2},
        {L"select 1 where 0", 0},
        {L"select 1, 2", 0},
        {L"select NULL", 0},
        {L"select 'x'", 0},
        {L"select 2 union all select NULL", 0},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so an expected 0 must have been written by the call.
        std::int32_t value = 99;
        EXPECT_TRUE(connection_.ExecuteScalarInt(c.sql, value));
        EXPECT_EQ(value, c.value) << c.sql;
    }
}

TEST_F(SQLiteConnectionTest, FailureKeepsSQLitesMessageUntilTheNextSuccess) {
    std::int32_t value = 99;
    // Fails while the statement is being prepared, before there is any row to read.
    EXPECT_FALSE(connection_.ExecuteScalarInt(L"select * from missing", value));
    EXPECT_EQ(value, 99);
    EXPECT_EQ(connection_.LastResultCode(), SQLITE_ERROR);
    EXPECT_EQ(connection_.LastErrorText(), L"no such table: missing");
    // A success clears both the code and the message of the failure before it.
    EXPECT_TRUE(connection_.Execute(L"create table t (a NOT NULL)"));
    EXPECT_EQ(connection_.LastResultCode(), SQLITE_OK);
    EXPECT_EQ(connection_.LastErrorText(), L"");

    std::wstring failed;
    // This one prepares and fails as it runs, on the NOT NULL column, so code and text must be
    // right on that path as well.
    EXPECT_FALSE(connection_.ExecuteBound({L"insert into t values (?)", {SqlNull{}}}, failed));
    EXPECT_EQ(connection_.LastResultCode(), SQLITE_CONSTRAINT);
    EXPECT_EQ(failed, L"insert into t values (NULL)");
    // Neither this call nor the next hands over as many values as its text has placeholders.
    EXPECT_FALSE(
        connection_.ExecuteBound({L"insert into t values (?, ?)", {std::int64_t{1}}}, failed));
    EXPECT_FALSE(connection_.ExecuteBound({L"insert into t values (?)", {}}, failed));
}

// Statements are compiled once per text and kept; each run must see its own values, leave no
// lock behind and follow the schema as it changes.
TEST_F(SQLiteConnectionTest, KeptStatementRunsAgainWithNewValues) {
    ASSERT_TRUE(connection_.Execute(L"create table t (a, b)"));
    std::wstring failed;
    // The same text serves all three inserts, so a value left from an earlier run would show in a
    // later row.
    const std::wstring insert = L"insert into t values (?, ?)";
    ASSERT_TRUE(connection_.ExecuteBound({insert, {std::int64_t{1}, SqlText(L"one")}}, failed));
    // NULL has to replace the "one" of the run before, and the third insert binds a real number to
    // the same parameter.
    ASSERT_TRUE(connection_.ExecuteBound({insert, {std::int64_t{2}, SqlNull{}}}, failed));
    std::int32_t count = 0;
    ASSERT_TRUE(connection_.ExecuteScalarInt(L"select count(*) from t", count));
    EXPECT_EQ(count, 2);
    // The count is asked again after this insert with the same text, so a kept select must start
    // over and not repeat its old answer.
    ASSERT_TRUE(connection_.ExecuteBound({insert, {std::int64_t{3}, 0.5}}, failed));
    ASSERT_TRUE(connection_.ExecuteScalarInt(L"select count(*) from t", count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(TestSupport::Query(root_.Path() / "test.db", "select a, b from t order by a"),
              (TestSupport::Rows{{"1", "one"}, {"2", "NULL"}, {"3", "0.5"}}));
}

TEST_F(SQLiteConnectionTest, KeptStatementHoldsNoLockBetweenRuns) {
    ASSERT_TRUE(connection_.Execute(L"create table t (a); insert into t values (1), (2)"));
    std::int32_t value = 0;
    // A select that is not reset after its last row would keep a shared lock on the file and stop
    // another connection from committing.
    ASSERT_TRUE(connection_.ExecuteScalarInt(L"select a from t", value));
    EXPECT_EQ(value, 2);
    std::wstring failed;
    // Refused for its missing value; a failed run must leave nothing pending either.
    ASSERT_FALSE(connection_.ExecuteBound({L"insert into t values (?)", {}}, failed));

    // A writer on another connection gets the file at once, without waiting for a lock.
    SQLiteConnection other;
    ASSERT_TRUE(
        other.Open((root_.Path() / "test.db").wstring(), SQLiteConnection::kDefaultOpenFlags));
    // With a timeout of 0 a lock left behind fails the insert at once, where waiting could hide
    // it.
    ASSERT_TRUE(other.Execute(L"PRAGMA busy_timeout = 0; insert into t values (3)"));
    // The kept select also has to see the row that the other connection wrote.
    ASSERT_TRUE(connection_.ExecuteScalarInt(L"select a from t", value));
    EXPECT_EQ(value, 3);
    // Close must succeed although statements are kept; sqlite3_close answers SQLITE_BUSY while one
    // is not finalised.
    EXPECT_TRUE(connection_.Close());
}

// A kept statement's texts stay bound to storage of the run that bound them. A later run of
// the same text that fails before it binds them all, or that runs it without binding, must not
// read them (ASan sees it when it does).
TEST_F(SQLiteConnectionTest, KeptStatementNeverReadsTheValuesOfAnEarlierRun) {
    ASSERT_TRUE(connection_.Execute(L"create table t (a, b)"));
    const std::wstring insert = L"insert into t values (?, ?)";
    std::wstring failed;
    {
        // The block ends the life of these strings before the next run. At 300 and 40 characters
        // they are too long for the string object's own buffer, so their memory is really freed.
        const BoundStatement first{
            insert, {SqlText(std::wstring(300, L'x')), SqlText(std::wstring(40, L'y'))}};
        ASSERT_TRUE(connection_.ExecuteBound(first, failed));
    }
    // Too few values: refused before binding; the message shows no earlier value.
    {
        // One value for two placeholders. Even the value given is left out of the message, as
        // nothing was bound.
        const BoundStatement tooFew{insert, {SqlText(std::wstring(300, L'z'))}};
        EXPECT_FALSE(connection_.ExecuteBound(tooFew, failed));
        EXPECT_EQ(connection_.LastResultCode(), SQLITE_RANGE);
        EXPECT_EQ(failed, L"insert into t values (NULL, NULL)");
    }
    // The same text run without binding takes its parameters as NULL.
    std::int32_t value = -1;
    // A count of 1 is the row of the first run; the refused insert stored nothing.
    ASSERT_TRUE(connection_.ExecuteScalarInt(L"select count(*) from t where a is not null", value));
    EXPECT_EQ(value, 1);
    {
        const BoundStatement select{L"select ? is null", {SqlText(L"bound")}};
        std::optional<std::string> text;
        ASSERT_TRUE(connection_.QueryBoundText(select, text));
        EXPECT_EQ(text, "0");
    }
    // The same text as above now answers 1 instead of 0, so the earlier binding is gone even if
    // the compiled statement is the same.
    ASSERT_TRUE(connection_.ExecuteScalarInt(L"select ? is null", value));
    EXPECT_EQ(value, 1);
}

// Between HoldMutex and ReleaseMutex the calls of the holding thread run as before; once it is
// released, or the connection closed or opened again, another thread uses the connection
// without waiting for it.
TEST_F(SQLiteConnectionTest, HeldMutexLeavesTheConnectionUsableAndIsReleasedByCloseAndOpen) {
    ASSERT_TRUE(connection_.Execute(L"create table t (a)"));
    std::wstring failed;
    // The join makes it sound to read inserted and to share failed between the threads. If the
    // mutex were still held, the join would not return: the test would hang rather than report a
    // failure.
    const auto insertFromAnotherThread = [&](std::int64_t value) {
        bool inserted = false;
        std::thread([&] {
            inserted = connection_.ExecuteBound({L"insert into t values (?)", {value}}, failed);
        }).join();
        return inserted;
    };
    connection_.HoldMutex();
    connection_.HoldMutex();  // once is enough: a second call changes nothing
    // A whole transaction runs under the held mutex, which the holding thread can enter again.
    ASSERT_TRUE(connection_.Execute(L"BEGIN IMMEDIATE"));
    for (std::int64_t i = 0; i < 3; ++i)
        ASSERT_TRUE(connection_.ExecuteBound({L"insert into t values (?)", {i}}, failed));
    ASSERT_TRUE(connection_.Execute(L"COMMIT"));
    connection_.ReleaseMutex();
    // The mutex is already free here, so this call has to do nothing: leaving an SQLite mutex that
    // the thread does not hold is undefined.
    connection_.ReleaseMutex();
    EXPECT_TRUE(insertFromAnotherThread(3));

    // The mutex belongs to the handle that is about to be closed, so Close has to let go of it and
    // the new handle must start with none held.
    connection_.HoldMutex();
    ASSERT_TRUE(connection_.Close());
    ASSERT_TRUE(connection_.Open((root_.Path() / "test.db").wstring(),
                                 SQLiteConnection::kDefaultOpenFlags));
    EXPECT_TRUE(insertFromAnotherThread(4));
    connection_.HoldMutex();
    // Opens over a connection that is still open and held, without a Close in between.
    ASSERT_TRUE(connection_.Open((root_.Path() / "test.db").wstring(),
                                 SQLiteConnection::kDefaultOpenFlags));
    EXPECT_TRUE(insertFromAnotherThread(5));
    std::int32_t sum = 0;
    ASSERT_TRUE(connection_.ExecuteScalarInt(L"select sum(a) from t", sum));
    // 0 to 2 come from the transaction and 3 to 5 from the other threads, 15 in all; a lost or
    // doubled insert would change the sum.
    EXPECT_EQ(sum, 0 + 1 + 2 + 3 + 4 + 5);
}

TEST_F(SQLiteConnectionTest, KeptStatementFollowsItsTableBeingDroppedAndCreated) {
    const std::wstring insert = L"insert into t (x) values (?)";
    std::wstring failed;
    ASSERT_TRUE(connection_.Execute(L"create table t (x)"));
    ASSERT_TRUE(connection_.ExecuteBound({insert, {std::int64_t{1}}}, failed));
    ASSERT_TRUE(connection_.Execute(L"drop table t"));
    // The statement compiled for the old table must not run on; it fails with SQLite's message and
    // with this run's value 2, not the earlier 1.
    EXPECT_FALSE(connection_.ExecuteBound({insert, {std::int64_t{2}}}, failed));
    EXPECT_EQ(connection_.LastErrorText(), L"no such table: t");
    EXPECT_EQ(failed, L"insert into t (x) values (2)");
    // The new table has one more column, so the insert has to be compiled again to fill in y from
    // its default.
    ASSERT_TRUE(connection_.Execute(L"create table t (x, y default 'new')"));
    ASSERT_TRUE(connection_.ExecuteBound({insert, {std::int64_t{3}}}, failed));
    // Row 1 went with the dropped table and row 2 was refused.
    EXPECT_EQ(TestSupport::Query(root_.Path() / "test.db", "select x, y from t"),
              (TestSupport::Rows{{"3", "new"}}));
}

TEST_F(SQLiteConnectionTest, ManyDistinctTextsAllRun) {
    ASSERT_TRUE(connection_.Execute(L"create table t (a)"));
    std::wstring failed;
    // Three times the limit, so statements have to be forgotten along the way while new ones are
    // compiled.
    const auto total = static_cast<std::int64_t>(3 * SQLiteConnection::kMaxCachedStatements);
    for (std::int64_t i = 0; i < total; ++i) {
        // The number makes each text distinct. With 0 bound to the parameter, round i stores the
        // value i.
        const std::wstring insert = L"insert into t values (? + " + std::to_wstring(i) + L")";
        ASSERT_TRUE(connection_.ExecuteBound({insert, {std::int64_t{0}}}, failed)) << i;
    }
    std::int32_t sum = 0;
    ASSERT_TRUE(connection_.ExecuteScalarInt(L"select sum(a) from t", sum));
    // The sum of 0 to total - 1; for a total of 6 it would be 15. A lost row, a doubled one or a
    // wrong statement run in its place would show.
    EXPECT_EQ(sum, total * (total - 1) / 2);
    EXPECT_TRUE(connection_.Close());
}

// A StatementText is found by its number: it runs the same statement as its text, also after
// the kept statements were forgotten (a full cache, a reopened connection), and another object
// with the same text shares nothing but the result.
TEST_F(SQLiteConnectionTest, NumberedTextRunsItsStatementThroughForgottenCachesAndReopening) {
    ASSERT_TRUE(connection_.Execute(L"create table t (a, b)"));
    // Two objects with equal text, and a third that differs only in its literal, so column b shows
    // which statement really ran.
    const StatementText insert{L"insert into t values (?, 'kept')"};
    const StatementText sameText{L"insert into t values (?, 'kept')"};
    const StatementText other{L"insert into t values (?, 'other')"};
    EXPECT_NE(insert.Id(), sameText.Id());
    std::wstring failed;
    ASSERT_TRUE(connection_.ExecuteBound(insert, {std::int64_t{1}}, failed));
    ASSERT_TRUE(connection_.ExecuteBound(other, {std::int64_t{2}}, failed));
    ASSERT_TRUE(connection_.ExecuteBound(sameText, {std::int64_t{3}}, failed));
    // Twice the limit in distinct texts, through Execute first and through ExecuteBound in the
    // next loop, so that either path may push out the kept statements.
    for (std::size_t i = 0; i < 2 * SQLiteConnection::kMaxCachedStatements; ++i)
        ASSERT_TRUE(connection_.Execute(L"select " + std::to_wstring(i)));
    for (std::size_t i = 0; i < 2 * SQLiteConnection::kMaxCachedStatements; ++i) {
        const std::wstring filler = L"select ? + " + std::to_wstring(i);
        ASSERT_TRUE(connection_.ExecuteBound({filler, {std::int64_t{0}}}, failed));
    }
    // The number may now lead to nothing kept, and the statement must then be compiled again from
    // the object's text.
    ASSERT_TRUE(connection_.ExecuteBound(insert, {std::int64_t{4}}, failed));
    ASSERT_TRUE(connection_.Close());
    // Statements belong to the handle that compiled them, so after reopening a number must not
    // lead to one of the old handle.
    ASSERT_TRUE(connection_.Open((root_.Path() / "test.db").wstring(),
                                 SQLiteConnection::kDefaultOpenFlags));
    ASSERT_TRUE(connection_.ExecuteBound(insert, {std::int64_t{5}}, failed));
    ASSERT_TRUE(connection_.ExecuteBound(other, {std::int64_t{6}}, failed));
    // A missing value is refused for a numbered text as well, and shown as NULL.
    EXPECT_FALSE(connection_.ExecuteBound(insert, {}, failed));
    EXPECT_EQ(failed, L"insert into t values (NULL, 'kept')");
    EXPECT_EQ(TestSupport::Query(root_.Path() / "test.db", "select a, b from t order by a"),
              (TestSupport::Rows{{"1", "kept"},
                                 {"2", "other"},
                                 {"3", "kept"},
                                 {"4", "kept"},
                                 {"5", "kept"},
                                 {"6", "other"}}));
}

TEST_F(SQLiteConnectionTest, ScalarIntRunsEveryStatementOfItsText) {
    std::int32_t value = 0;
    // The statements have to be compiled one after another: the insert and the select cannot be
    // prepared until the create has run. The value comes from the select at the end.
    ASSERT_TRUE(connection_.ExecuteScalarInt(
        L"create table t (a); insert into t values (5); select a from t;", value));
    EXPECT_EQ(value, 5);
    // The blank after the semicolon holds no statement and must not reset the result: 5 + 1 stays
    // 6.
    ASSERT_TRUE(connection_.ExecuteScalarInt(L"select a + 1 from t ; ", value));
    EXPECT_EQ(value, 6);
}

// The failure text of a statement that could not be prepared is rendered as SQLite expands
// a bound one.
TEST_F(SQLiteConnectionTest, RenderedStatementMatchesSQLitesExpansion) {
    // Chosen for their edges: the smallest 64-bit integer cannot be negated in its own type, -0.0
    // loses its sign, the empty text must differ from NULL, and quotes and non-ASCII letters must
    // survive.
    const std::vector<SqlValue> values{
        SqlNull{},
        std::int64_t{-5},
        std::numeric_limits<std::int64_t>::min(),
        1.5,
        0.1,
        1e300,
        -0.0,
        SqlText(L"O'Hara"),
        SqlText(L""),
        SqlText(L"Caf\u00e9 \u20ac ''"),
    };
    // Builds one placeholder per value, ten in all, to match the ten columns of r.
    std::wstring sql = L"select ?";
    for (std::size_t i = 1; i < values.size(); ++i)
        sql += L", ?";
    // The trigger aborts the insert after it was prepared and bound, so that there is a bound
    // statement for SQLite to expand.
    ASSERT_TRUE(
        connection_.Execute(L"create table r (a, b, c, d, e, f, g, h, i, j); create "
                            L"trigger no before insert on r begin select raise(abort, "
                            L"'no'); end;"));
    std::wstring expanded;
    const std::wstring insert = L"insert into r " + sql;
    ASSERT_FALSE(connection_.ExecuteBound({insert, values}, expanded));  // prepared, then refused
    std::wstring rendered;
    // The table does not exist, so nothing is prepared and the text has to be rendered without
    // SQLite's help.
    ASSERT_FALSE(connection_.ExecuteBound({L"insert into missing " + sql, values}, rendered));
    // The two texts name different tables, so they are compared from "select" on.
    EXPECT_EQ(rendered.substr(rendered.find(L"select")), expanded.substr(expanded.find(L"select")));
    // The written-out text catches an error that both ways share. In the last value the two quotes
    // become four, and the closing one makes five.
    EXPECT_EQ(expanded.substr(expanded.find(L"select")),
              L"select NULL, -5, -9223372036854775808, 1.5, 0.1, 1.0e+300, 0.0, 'O''Hara', '', "
              L"'Caf\u00e9 \u20ac '''''");
}

}  // namespace
}  // namespace NorvakNetworkTrackingService
