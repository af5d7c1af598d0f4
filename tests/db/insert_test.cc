/*
 * Stores rows through ActivityLogDB and reads them back with plain SQL from the fixture, so the
 * checks see what the tables hold and not what the inserts claim. The InsertTest tests share one
 * open database per test and look at how values, times and switches reach the columns. The
 * PruneTest tests open their own, because they choose the cap on the UX table and the number of
 * rows a prune removes, and they follow the row IDs to see which rows went. The last test holds a
 * lock from a second connection while an insert runs.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <chrono>
#include <memory>
#include <thread>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/types/text.h"
#include "tests/db/database_fixture.h"
#include "utils/guid_text.h"

namespace DatabaseTest {
namespace {

using Platform::Variant;

class InsertTest : public DatabaseFixture {
  protected:
    void SetUp() override { OpenAndCreate(db_); }

    // Provider, type and category stay fixed at 205, 120 and 3, so that a test states just the
    // inputs it varies.
    bool InsertIntelligence(std::int32_t eventToClear,
                            const ActivityLogDB::IntelligenceAttributes& attributes) {
        return db_.TableInsertIntoIntelligenceEvents(kSampleTime, 205, 120, 3, eventToClear,
                                                     attributes);
    }

    // The last intelligence row of the UX table as SQL literals.
    Rows LastIntelligenceRow(const std::string& columns) const {
        // The columns are pasted into the statement as they are, so expressions work as well as
        // names. Callers wrap columns in quote(), which tells NULL, the empty text '' and the
        // number 0 apart.
        return Query("select " + columns + " from IntelligenceEvents_UX order by ID desc limit 1");
    }

    // As a member of the derived class it is destroyed before the members of DatabaseFixture, and
    // so before root_.
    ActivityLogDB db_;
};

// Event values as each table stores them: exactly, texts verbatim, and Empty as NULL where the
// column allows it and as empty text in the NOT NULL user-interaction columns.
TEST_F(InsertTest, EventValuesAreStoredExactlyAndVerbatim) {
    // quote() shows the stored type as well: numbers are bare, texts are in quotes. A UI8 above
    // 9223372036854775807 does not fit SQLite's signed integers and is kept as text, so no digit
    // is lost. SQLite would turn a bound NaN into NULL, hence the text 'NaN'. 1.5 and 0.25 are
    // exact in binary, so widening the R4 changes nothing. The two expectations differ for Empty
    // alone.
    const struct {
        const char* what;
        Variant value;
        std::string intelligence;     // quote(AttrValue1)
        std::string userInteraction;  // quote(OldValue)
    } cases[] = {
        {"apostrophe", Variant::FromBStr(L"O'Hara"), "'O''Hara'", "'O''Hara'"},
        {"SQL-looking text", Variant::FromBStr(L"'); drop table MachineData; --"),
         "'''); drop table MachineData; --'", "'''); drop table MachineData; --'"},
        {"text up to its NUL", Variant::FromBStr(std::wstring(L"ab\0cd", 5)), "'ab'", "'ab'"},
        {"non-ASCII text", Variant::FromBStr(L"Caf\u00e9 \u20ac"), "'Caf\u00e9 \u20ac'",
         "'Caf\u00e9 \u20ac'"},
        {"bool true", Variant::FromBool(true), "1", "1"},
        {"bool false", Variant::FromBool(false), "0", "0"},
        {"I1", Variant::FromI1(-5), "-5", "-5"},
        {"UI2 max", Variant::FromUI2(65535), "65535", "65535"},
        {"Int", Variant::FromInt(-7), "-7", "-7"},
        {"UI4 max", Variant::FromUI4(4294967295u), "4294967295", "4294967295"},
        {"UInt above I4", Variant::FromUInt(2147483648u), "2147483648", "2147483648"},
        {"I8 beyond 32 bits", Variant::FromI8(-1099511627776), "-1099511627776", "-1099511627776"},
        {"I8 min", Variant::FromI8(std::numeric_limits<std::int64_t>::min()),
         "-9223372036854775808", "-9223372036854775808"},
        {"UI8 beyond 32 bits", Variant::FromUI8(1099511627776u), "1099511627776", "1099511627776"},
        {"UI8 above the signed range", Variant::FromUI8(std::numeric_limits<std::uint64_t>::max()),
         "'18446744073709551615'", "'18446744073709551615'"},
        {"R8", Variant::FromR8(1.5), "1.5", "1.5"},
        {"R4", Variant::FromR4(0.25f), "0.25", "0.25"},
        {"R8 NaN", Variant::FromR8(std::nan("")), "'NaN'", "'NaN'"},
        {"Empty", Variant(), "NULL", "''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(InsertIntelligence(0, Attributes({{L"signal", c.value}})));
        EXPECT_EQ(LastIntelligenceRow("quote(AttrName1), quote(AttrValue1)"),
                  (Rows{{"'signal'", c.intelligence}}));
        // The three other values are fillers; the Empty ones among them would break the NOT NULL
        // columns if they were bound as NULL.
        ASSERT_TRUE(db_.TableInsertIntoUserInteractions(kSampleTime, L"1.4", 3, 12, 0, c.value,
                                                        Variant::FromI4(1), Variant(), Variant()));
        EXPECT_EQ(Query("select quote(OldValue) from UserInteractions order by ID desc limit 1"),
                  (Rows{{c.userInteraction}}));
    }
    EXPECT_EQ(CountRows("MachineData"), 0);  // still there: the SQL-looking text did nothing
}

TEST_F(InsertTest, IntelligencePairsAndEventToClear) {
    // A pair with an empty name or a Null value is dropped as a whole, name and value both NULL,
    // and the later pairs keep their places: signal stays in the fourth. Null differs here from
    // Empty, which keeps the name and stores NULL beside it, as the test above shows.
    ASSERT_TRUE(InsertIntelligence(0, Attributes({{L"", Variant::FromI4(1)},
                                                  {L"O'Hara", Variant::FromBStr(L"net")},
                                                  {L"bssid", Variant::Null()},
                                                  {L"signal", Variant::FromI4(-60)}})));
    EXPECT_EQ(LastIntelligenceRow("quote(Time), ProviderID, Type, Category, quote(EventToClear), "
                                  "quote(AttrName1), quote(AttrValue1), quote(AttrName2), "
                                  "quote(AttrValue2), quote(AttrName3), quote(AttrValue3), "
                                  "quote(AttrName4), quote(AttrValue4), quote(AttrName9), "
                                  "quote(AttrValue9)"),
              (Rows{{"'2024-03-05 07:08:09'", "205", "120", "3", "NULL", "NULL", "NULL",
                     "'O''Hara'", "'net'", "NULL", "NULL", "'signal'", "-60", "NULL", "NULL"}}));

    // Only a positive EventToClear is stored; zero and below mean that there is nothing to clear
    // and become NULL.
    for (const auto& [eventToClear, stored] :
         {std::pair{7, "7"}, std::pair{0, "NULL"}, std::pair{-3, "NULL"}}) {
        ASSERT_TRUE(InsertIntelligence(eventToClear, Attributes()));
        EXPECT_EQ(LastIntelligenceRow("quote(EventToClear)"), (Rows{{stored}})) << eventToClear;
    }
}

TEST_F(InsertTest, UploadSwitchDecidesWhetherTheUploadTableReceivesTheEvent) {
    ASSERT_TRUE(InsertIntelligence(1, Attributes()));
    // The switch counts at the moment of the insert. Event 1 came before it and is not copied over
    // later, and event 3 comes after it is off again, so the upload table ends with event 2 alone.
    db_.SetIntelligenceUploadEnabled(true);
    ASSERT_TRUE(InsertIntelligence(2, Attributes()));
    db_.SetIntelligenceUploadEnabled(false);
    ASSERT_TRUE(InsertIntelligence(3, Attributes()));

    EXPECT_EQ(Query("select EventToClear from IntelligenceEvents_UX order by ID"),
              (Rows{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(Query("select EventToClear from IntelligenceEvents_Upload"), (Rows{{"2"}}));
}

TEST_F(InsertTest, AppDomainStatisticsRowKeepsTextsTimesAndWideByteCounts) {
    // Cut to 32 bits, 5000000000 would come back as 705032704; the second count is the largest
    // signed 64-bit value. The end time is 3600 seconds after the start, so it reads 08:08:09.
    ASSERT_TRUE(db_.TableInsertIntoAppDomainStatistics(
        L"O'Hara's app", L"desc", L"cat", 2, kSampleTime, kSampleTime + 3600, 5000000000,
        std::numeric_limits<std::int64_t>::max(), 71, L"00:11:22:33:44:55", L"'); --", L"bssid", -3,
        L"Home"));
    EXPECT_EQ(Query("select Name, Description, Category, Priority, TimeStart, TimeEnd, "
                    "BandwidthUp, BandwidthDown, NetworkInterfaceType, MACAddress, NetworkName, "
                    "BSSID, APScore, CurrentProfile from AppDomainStatistics"),
              (Rows{{"O'Hara's app", "desc", "cat", "2", "2024-03-05 07:08:09",
                     "2024-03-05 08:08:09", "5000000000", "9223372036854775807", "71",
                     "00:11:22:33:44:55", "'); --", "bssid", "-3", "Home"}}));
}

TEST_F(InsertTest, UserInteractionRowKeepsItsColumns) {
    // Zeros and an empty version are real values here: they must come back as 0 and '' and not be
    // taken for missing ones.
    ASSERT_TRUE(db_.TableInsertIntoUserInteractions(kSampleTime, L"", 0, 0, 0, Variant::FromInt(0),
                                                    Variant::FromInt(0), Variant::FromInt(0),
                                                    Variant::FromInt(0)));
    ASSERT_TRUE(db_.TableInsertIntoUserInteractions(
        kSampleTime + 1, L"1.4", 3, 12, -1, Variant::FromBStr(L"Off"), Variant::FromBStr(L"On"),
        Variant(), Variant::Null()));  // Empty and Null: empty text, so the row is kept
    EXPECT_EQ(
        Query("select Time, quote(Version), Location, Event, EventQualifier, "
              "quote(OldValue), quote(NewValue), quote(EventSpecific1), "
              "quote(EventSpecific2) from UserInteractions order by ID"),
        (Rows{{"2024-03-05 07:08:09", "''", "0", "0", "0", "0", "0", "0", "0"},
              {"2024-03-05 07:08:10", "'1.4'", "3", "12", "-1", "'Off'", "'On'", "''", "''"}}));
}

TEST_F(InsertTest, SecondMachineRowWithTheSameGuidAddsNothingAndSucceeds) {
    const Platform::Guid guid = Platform::Guid::NewRandom();
    ASSERT_TRUE(db_.TableInsertIntoMachineData(guid, L"AT", L"O'Model", L"Maker", 1, 0));
    // A GUID that is already there counts as success, because the statement is INSERT OR IGNORE.
    // The first row stays untouched, so the new country and model are not taken over.
    EXPECT_TRUE(db_.TableInsertIntoMachineData(guid, L"DE", L"Other", L"Other", 0, 1));
    EXPECT_EQ(Query("select GUID, Country, SystemModel, SystemManufacturer, TesraWired, "
                    "TesraWireless from MachineData"),
              (Rows{{Platform::WideToUtf8Lossy(Utils::GuidToString(guid)), "AT", "O'Model", "Maker",
                     "1", "0"}}));
}

// The UX table keeps at most the cap; the insert that passes it deletes the lowest IDs.
class PruneTest : public DatabaseFixture {};

TEST_F(PruneTest, TheRowPastTheCapPrunesTheOldestRows) {
    ActivityLogDB db;
    OpenAndCreate(db, 5000, 500);
    // 4999 rows in one transaction of the test's own, so that only the rows at the cap cost a
    // commit each.
    ASSERT_TRUE(db.ExecuteSQL(
        L"begin; with recursive n(i) as (select 1 union all select i + 1 from n where i < 4999) "
        L"insert into IntelligenceEvents_UX (Time, ProviderID, Type, Category) select "
        L"'2024-03-05 07:08:09', 1, 1, 1 from n; commit;"));
    // The 5000th row reaches the cap without passing it, so nothing is pruned yet.
    ASSERT_TRUE(db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
    EXPECT_EQ(Query("select count(*), min(ID), max(ID) from IntelligenceEvents_UX"),
              (Rows{{"5000", "1", "5000"}}));
    // Now there are 5001 rows, one too many. The 500 lowest IDs go, which leaves 4501 rows from
    // 501 to 5001.
    ASSERT_TRUE(db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
    EXPECT_EQ(Query("select count(*), min(ID), max(ID) from IntelligenceEvents_UX"),
              (Rows{{"4501", "501", "5001"}}));
}

TEST_F(PruneTest, PruneCountsOfZeroAndBelow) {
    const struct {
        std::int32_t rowsToPrune;
        // With a count of 2 the fourth insert makes four rows against a cap of 3, so IDs 1 and 2
        // go and "2 3 4" is left; the fifth makes three rows, which is within the cap.
        std::vector<std::string> rowsAfterEachInsert;  // "count min max"
    } cases[] = {
        // 0 deletes nothing: the table grows past the cap.
        {0, {"1 1 1", "2 1 2", "3 1 3", "4 1 4", "5 1 5"}},
        // A negative count is no limit: the insert past the cap empties the table (and the
        // plain row id starts again at 1).
        {-1, {"1 1 1", "2 1 2", "3 1 3", "0 NULL NULL", "1 1 1"}},
        {2, {"1 1 1", "2 1 2", "3 1 3", "2 3 4", "3 3 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rowsToPrune);
        // Each case needs a new file so that its IDs start at 1. The database of the case before
        // has gone out of scope by now.
        std::filesystem::remove(DatabaseFile());
        ActivityLogDB db;
        OpenAndCreate(db, 3, c.rowsToPrune);
        for (const std::string& expected : c.rowsAfterEachInsert) {
            ASSERT_TRUE(
                db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
            // min and max of an empty table are NULL, and joining NULL with || would make the
            // whole text NULL; ifnull keeps it readable as "0 NULL NULL".
            EXPECT_EQ(QueryCell("select count(*) || ' ' || ifnull(min(ID), 'NULL') || ' ' || "
                                "ifnull(max(ID), 'NULL') from IntelligenceEvents_UX"),
                      expected);
        }
    }
}

// The UX row count is kept between inserts; whatever else changes the table makes the next
// insert count again, so that the pruning decisions stay those of a count per insert.
TEST_F(PruneTest, TheKeptRowCountFollowsChangesMadeElsewhere) {
    const struct {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get the database and its
        // file passed in. They return void because the ASSERT macros need that.
        void (*change)(ActivityLogDB& db, const std::filesystem::path& file);
    } cases[] = {
        {"another connection deletes rows",
         [](ActivityLogDB&, const std::filesystem::path& file) {
             sqlite3* raw = nullptr;
             ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
             // Closes the second connection when the lambda ends, before the next insert through
             // db.
             const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> other(raw, &sqlite3_close);
             ASSERT_EQ(sqlite3_exec(other.get(), "delete from IntelligenceEvents_UX where ID <= 5",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
         }},
        {"this connection deletes rows by a statement of its own",
         [](ActivityLogDB& db, const std::filesystem::path&) {
             ASSERT_TRUE(db.ExecuteSQL(L"delete from IntelligenceEvents_UX where ID <= 5"));
         }},
        {"a batch of inserts is rolled back",
         [](ActivityLogDB& db, const std::filesystem::path&) {
             // Five rows go, four come and are rolled back: five fewer in all.
             ASSERT_TRUE(db.ExecuteSQL(L"delete from IntelligenceEvents_UX where ID <= 5"));
             // The lock is taken before the batch begins and is held until after the rollback. The
             // inserts in between run on the same thread while it is held.
             const auto lock = db.LockDatabase();
             ASSERT_TRUE(db.BeginBatch());
             for (int i = 0; i < 4; ++i)
                 ASSERT_TRUE(
                     db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
             db.RollbackBatch();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(DatabaseFile());
        ActivityLogDB db;
        OpenAndCreate(db, 10, 5);
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(
                db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
        c.change(db, DatabaseFile());
        // Three left plus three: six, below the cap of ten, so nothing is pruned.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(
                db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
        // A count still at 8 after the deletes of the first two cases would reach 11 with the
        // third insert, prune five rows and leave one instead of six.
        EXPECT_EQ(CountRows("IntelligenceEvents_UX"), 6);
    }
}

// Inside batches the kept count follows its own inserts and prunes across begins and commits:
// the rows left are those a count per insert leaves.
TEST_F(PruneTest, BatchesThatPruneLeaveTheRowsACountPerInsertLeaves) {
    ActivityLogDB db;
    OpenAndCreate(db, 10, 5);
    // Five batches of four make 20 inserts. The 11th falls inside the third batch and leaves IDs 6
    // to 11; the 16th ends the fourth batch and leaves 11 to 16. Four more rows bring the table to
    // ten, IDs 11 to 20.
    for (int batch = 0; batch < 5; ++batch) {
        const auto lock = db.LockDatabase();
        ASSERT_TRUE(db.BeginBatch());
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(
                db.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
        ASSERT_TRUE(db.CommitBatch());
    }
    // Ten rows by the 10th insert; the 11th and the 16th prune five each.
    EXPECT_EQ(Query("select count(*), min(ID), max(ID) from IntelligenceEvents_UX"),
              (Rows{{"10", "11", "20"}}));
}

TEST_F(InsertTest, InsertWaitsForAnotherProcessesBriefLockInsteadOfLosingTheRow) {
    // Another connection (as an operator's sqlite3 would) holds the write lock for a moment.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(DatabaseFile().c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> other(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(other.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The insert below starts while the lock is held and has to wait for this COMMIT. The 300
    // milliseconds must stay shorter than the time db_ is ready to wait.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other.get(), "COMMIT", nullptr, nullptr, nullptr);
    });
    const Platform::Variant zero = Platform::Variant::FromInt(0);
    // The result is kept and checked after the join. An ASSERT here could leave the test with the
    // thread still joinable, which ends the process, and the thread also uses other by reference.
    const bool inserted =
        db_.TableInsertIntoUserInteractions(kSampleTime, L"1.4", 3, 12, 0, zero, zero, zero, zero);
    release.join();
    EXPECT_TRUE(inserted);
    EXPECT_EQ(QueryCell("select count(*) from UserInteractions"), "1");
}

}  // namespace
}  // namespace DatabaseTest
