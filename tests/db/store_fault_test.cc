/*
 * Checks how the activity-log database class treats a refused insert, telling a broken store apart
 * from a bad row. The parameterized cases break the store after one good insert, then expect the
 * next insert to leave a fault that TakeStoreFault hands over once, with nothing traced or logged.
 * Triggers provoke refusals that lie in the row itself; those leave no fault and are reported at
 * once, row by row. The last test passes a taken fault to the reporting calls and compares the
 * event-log entries they write.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/db/failure_fixture.h"
#include "tests/db/file_conditions.h"
#include "utils/registry.h"

namespace DatabaseTest {
namespace {

using NorvakNetworkTrackingService::StoreFault;
using Platform::Variant;
using Platform::EventLog::EntryType;

constexpr wchar_t kUserInteractionsFailed[] = L"Database Table(User Interactions) Insertion Failed";
// Ends just before the Location value, so it matches whatever location is inserted; the time and
// version in it must agree with the arguments of InsertUserInteraction.
constexpr wchar_t kUserInteractionsTracePrefix[] =
    L"TableInsertIntoUserInteractions Failed.  SQL is -->INSERT INTO UserInteractions (Time, "
    L"Version, Location, Event, EventQualifier, OldValue, NewValue, EventSpecific1, "
    L"EventSpecific2) Values ('2024-03-05 07:08:09','1.4',";

bool InsertUserInteraction(ActivityLogDB& db, std::int32_t location = 1) {
    return db.TableInsertIntoUserInteractions(kSampleTime, L"1.4", location, 2, 3,
                                              Variant::FromI4(1), Variant::FromI4(2), Variant(),
                                              Variant());
}

// The conditions a case needs while it lasts: a second connection, file modes that bind root,
// a small file system.
class StoreCauseTest;
using Provoke = std::function<void(StoreCauseTest&, ActivityLogDB&)>;

// One way to break the store and the fault expected from it. resultCode is compared with SQLite's
// extended code where there is one, such as SQLITE_READONLY_DBMOVED rather than plain
// SQLITE_READONLY.
struct StoreCause {
    const char* name;
    Provoke provoke;
    int resultCode;
    const wchar_t* reason;

    // googletest finds this by argument-dependent lookup and shows the case's name instead of the
    // struct's raw bytes.
    friend void PrintTo(const StoreCause& cause, std::ostream* out) { *out << cause.name; }
};

class StoreCauseTest : public FailureFixture, public testing::WithParamInterface<StoreCause> {
  public:
    using FailureFixture::DatabaseFile;
    // Public, like DatabaseFile above, because the lambdas of the table are not members and could
    // not reach the protected side of the fixture.
    std::filesystem::path Directory() const { return directory_; }

    // A second connection that holds the write lock of the file.
    void HoldExclusiveLock() {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(DatabaseFile().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        // Ownership passes before the transaction begins, so the connection is closed even if the
        // next check fails. While it stays open the lock holds, which is until the fixture is
        // destroyed.
        other_.reset(raw);
        ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // Reopens the database with file modes that bind this thread too.
    void ReopenUnder(ActivityLogDB& db, const std::filesystem::path& madeReadOnly) {
        // File permissions are checked when a file is opened, so a connection left open could go
        // on writing to a file made read-only afterwards.
        ASSERT_TRUE(db.CloseDatabase());
        modes_.emplace();
        if (!modes_->Active())
            GTEST_SKIP() << "the thread's capabilities could not be changed";
        using std::filesystem::perms;
        // A directory keeps its execute bit so that the database inside can still be reached;
        // without the write bit no journal can be created there.
        std::filesystem::permissions(madeReadOnly, std::filesystem::is_directory(madeReadOnly)
                                                       ? perms::owner_read | perms::owner_exec
                                                       : perms::owner_read);
        // Opening must still succeed: SQLite falls back to read-only access when it may not write
        // the file, so the refusal comes only with the insert.
        ASSERT_TRUE(db.OpenDatabase(kProductVersion, 5000, 500));
    }

    // Moves the database to a small file system and fills it.
    void MoveToFullFileSystem(ActivityLogDB& db) {
        ASSERT_TRUE(db.CloseDatabase());
        const auto where = root_.Path() / "small";
        small_.emplace(where, "256k");
        if (!small_->Mounted())
            GTEST_SKIP() << "mounting a small file system needs root";
        // Must precede OpenAndCreate, which is to find the new directory through this value.
        // Filling comes last, since creating the tables needs free space.
        ASSERT_TRUE(Utils::WriteRegistryString(Utils::RegistryRoot::LocalMachine, kServiceCfgKey,
                                               L"ActivityLogDirectory", where.wstring()));
        OpenAndCreate(db);
        small_->Fill();
    }

    ~StoreCauseTest() override {
        // The modes of the directory must let the root's removal in again.
        std::filesystem::permissions(directory_, std::filesystem::perms::owner_all);
    }

  private:
    // Members are destroyed in reverse order and before the inherited root_, so the small file
    // system, which lies under the root's path, goes before the root does.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> other_{nullptr, &sqlite3_close};
    std::optional<FileModesBindRoot> modes_;
    std::optional<SmallFileSystem> small_;
};

// Some cases share a reason and differ only in the result code (moved file, read-only file,
// read-only directory); the closed connection and the missing table share SQLITE_ERROR and differ
// only in the reason. Both columns are needed to tell them apart.
const StoreCause kStoreCauses[] = {
    {"DeletedFile",
     [](StoreCauseTest& test, ActivityLogDB&) { std::filesystem::remove(test.DatabaseFile()); },
     SQLITE_READONLY_DBMOVED, L"attempt to write a readonly database"},
    {"ReplacedByAnEmptyDatabase",
     [](StoreCauseTest& test, ActivityLogDB&) {
         // Built beside the original so that the rename stays within one file system. Afterwards
         // the path names a new file while the open connection still holds the old one.
         const std::filesystem::path other = test.DatabaseFile().string() + ".new";
         CreateEmptyDatabase(other);
         std::filesystem::rename(other, test.DatabaseFile());
     },
     SQLITE_READONLY_DBMOVED, L"attempt to write a readonly database"},
    {"OverwrittenWithBytesThatAreNoDatabase",
     [](StoreCauseTest& test, ActivityLogDB&) { OverwriteWithGarbage(test.DatabaseFile()); },
     SQLITE_NOTADB, L"file is not a database"},
    {"LockedByAnotherConnectionPastTheBusyTimeOut",
     [](StoreCauseTest& test, ActivityLogDB& db) {
         // Keeps the wait for the lock short before SQLite gives up with SQLITE_BUSY.
         db.SetBusyTimeout(20);
         test.HoldExclusiveLock();
     },
     SQLITE_BUSY, L"database is locked"},
    {"ReadOnlyFile",
     [](StoreCauseTest& test, ActivityLogDB& db) { test.ReopenUnder(db, test.DatabaseFile()); },
     SQLITE_READONLY, L"attempt to write a readonly database"},
    {"DirectoryThatTakesNoJournal",
     [](StoreCauseTest& test, ActivityLogDB& db) { test.ReopenUnder(db, test.Directory()); },
     SQLITE_READONLY_DIRECTORY, L"attempt to write a readonly database"},
    {"FullDisk", [](StoreCauseTest& test, ActivityLogDB& db) { test.MoveToFullFileSystem(db); },
     SQLITE_FULL, L"database or disk is full"},
    {"ClosedConnection", [](StoreCauseTest&, ActivityLogDB& db) { db.CloseDatabase(); },
     SQLITE_ERROR, L"the database is not open"},
    {"MissingTable",
     [](StoreCauseTest&, ActivityLogDB& db) {
         ASSERT_TRUE(db.ExecuteSQL(L"drop table UserInteractions"));
     },
     SQLITE_ERROR, L"no such table: UserInteractions"},
};

TEST_P(StoreCauseTest, RefusalIsRecordedAsAStoreFaultAndNotReportedPerRow) {
    const StoreCause& cause = GetParam();
    ActivityLogDB db;
    OpenAndCreate(db);
    // Proves the store works beforehand, so the later refusal can only come from the provoked
    // cause.
    ASSERT_TRUE(InsertUserInteraction(db));
    cause.provoke(*this, db);
    // A skip or a failed ASSERT inside a helper or lambda returns from that function alone, so the
    // test has to stop itself here.
    if (IsSkipped() || HasFatalFailure())
        return;

    EXPECT_FALSE(InsertUserInteraction(db));
    const std::optional<StoreFault> fault = db.TakeStoreFault();
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->eventLogText, kUserInteractionsFailed);
    // rfind with position 0 can match only at the start, which makes this a starts-with test; the
    // rest of the SQL is left open.
    EXPECT_EQ(fault->traceText.rfind(kUserInteractionsTracePrefix, 0), 0u)
        << Platform::WideToUtf8Lossy(fault->traceText);
    EXPECT_EQ(fault->resultCode, cause.resultCode);
    EXPECT_EQ(fault->reason, cause.reason);
    EXPECT_EQ(db.TakeStoreFault(), std::nullopt) << "taking the fault clears it";

    // Recording is all the insert does with a store fault; writing it out is left to whoever takes
    // the fault and calls ReportStoreFault.
    EXPECT_TRUE(FailureLines().empty());
    EXPECT_TRUE(FailureEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Causes, StoreCauseTest, testing::ValuesIn(kStoreCauses),
                         [](const testing::TestParamInfo<StoreCause>& info) {
                             // Becomes part of the test's name, so the names in the table must be
                             // unique and free of blanks and punctuation.
                             return std::string(info.param.name);
                         });

using StoreFaultTest = FailureFixture;

TEST_F(StoreFaultTest, RefusalOfTheEventsOwnIsReportedPerRowAndIsNoStoreFault) {
    ActivityLogDB db;
    OpenAndCreate(db);
    // Each trigger makes SQLite refuse the row for a cause that lies in the row.
    const struct {
        const char* name;
        const wchar_t* trigger;
    } causes[] = {
        {"abort", L"select raise(abort, 'rejected')"},
        {"fail", L"select raise(fail, 'rejected')"},
        {"not null", L"insert into PowerEvents (Time) values (NULL)"},
        {"datatype mismatch",
         L"insert into MachineData (ID, GUID, Country, SystemModel, SystemManufacturer, "
         L"TesraWired, TesraWireless) values ('x', 'g', 'c', 'm', 'm', 0, 0)"},
    };
    for (const auto& cause : causes) {
        SCOPED_TRACE(cause.name);
        // For the first cause this gives "create trigger own before insert on UserInteractions
        // begin select raise(abort, 'rejected'); end;".
        ASSERT_TRUE(db.ExecuteSQL(std::wstring(L"create trigger own before insert on "
                                               L"UserInteractions begin ") +
                                  cause.trigger + L"; end;"));
        EXPECT_FALSE(InsertUserInteraction(db));
        EXPECT_EQ(db.TakeStoreFault(), std::nullopt);
        // The next round creates a trigger of the same name, and a leftover one would refuse the
        // row for the previous cause.
        ASSERT_TRUE(db.ExecuteSQL(L"drop trigger own"));
    }
    // raise(fail) does not undo what its statement has already changed, but a before trigger runs
    // ahead of the row, so no row is left in that case either.
    EXPECT_EQ(CountRows("UserInteractions"), 0);
    const std::vector<std::wstring> lines = FailureLines();
    // Four causes must give four lines: repeated refusals of this kind are not merged into one.
    ASSERT_EQ(lines.size(), std::size(causes));
    for (const std::wstring& line : lines)
        EXPECT_EQ(line.rfind(kUserInteractionsTracePrefix, 0), 0u);
    EXPECT_EQ(FailureEntries(),
              std::vector<std::wstring>(std::size(causes), kUserInteractionsFailed));
}

TEST_F(StoreFaultTest, ReportsWriteOneEntryForTheFaultAndOneForItsEnd) {
    ActivityLogDB db;
    OpenAndCreate(db);
    ASSERT_TRUE(db.ExecuteSQL(L"drop table UserInteractions"));
    EXPECT_FALSE(InsertUserInteraction(db));
    const std::optional<StoreFault> fault = db.TakeStoreFault();
    ASSERT_TRUE(fault);

    db.ReportStoreFault(*fault);
    // The closing entry takes its text from the fault's by turning "Failed" into "Resumed", and
    // its second string from the count.
    db.ReportStoreFaultEnded(fault->eventLogText, 4802);
    // No fault with this text was reported earlier in the test, yet an entry is expected: it is
    // written from the arguments alone. A count of 1 still reads "1 events".
    db.ReportStoreFaultEnded(L"Database Table(IntelligenceEvents) to Get Row Count Failed", 1);

    // Only the fault itself shows up among the failure lines; the two end reports add none.
    EXPECT_EQ(FailureLines(), std::vector<std::wstring>{fault->traceText});
    // Source, category 2 and event id 20 are the same for errors and for resumptions, so only the
    // type and the strings vary.
    const auto entry = [](EntryType type, std::vector<std::wstring> strings) {
        return std::make_tuple(std::wstring(L"Norvak Analytics Service"), type, std::uint16_t{2},
                               std::uint32_t{20}, std::move(strings));
    };
    std::vector<decltype(entry(EntryType::Error, {}))> entries;
    for (const auto& e : Entries())
        entries.push_back(std::make_tuple(e.source, e.type, e.category, e.eventId, e.strings));
    EXPECT_EQ(
        entries,
        (std::vector{
            entry(EntryType::Error, {L"Database Table(User Interactions) Insertion Failed",
                                     L"no such table: UserInteractions"}),
            entry(EntryType::Information, {L"Database Table(User Interactions) Insertion Resumed",
                                           L"4802 events held back during the fault were stored"}),
            entry(EntryType::Information,
                  {L"Database Table(IntelligenceEvents) to Get Row Count Resumed",
                   L"1 events held back during the fault were stored"}),
        }));
}

}  // namespace
}  // namespace DatabaseTest
