#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "tests/db/failure_fixture.h"
#include "tests/db/file_conditions.h"
#include "utils/guid_text.h"

namespace DatabaseTest {
namespace {

using Platform::Variant;

const Platform::Guid kMachineGuid{0x5E2A0000, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// The text a row is expected to hold in MachineData.GUID. It must stay below kMachineGuid, because
// globals of one source file are initialised in the order of their definitions.
const std::string kMachineGuidText = Platform::WideToUtf8Lossy(Utils::GuidToString(kMachineGuid));

// Returns whether the store took the row. Everything but the location is fixed, so StoredLocations
// is enough to tell which inserts got through.
bool InsertUserInteraction(ActivityLogDB& db, std::int32_t location) {
    return db.TableInsertIntoUserInteractions(kSampleTime, L"1.4", location, 2, 3,
                                              Variant::FromI4(1), Variant::FromI4(2), Variant(),
                                              Variant());
}

// A file that cannot be opened reads as an empty string, just like an empty file. Binary mode
// keeps the bytes as they are, which the before-and-after comparisons rely on.
std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

class RecoveryTest : public FailureFixture {
  protected:
    // The start-up sequence of the service with the machine row, and one stored event.
    void Start(ActivityLogDB& db) {
        // ASSERT_TRUE needs a void function and returns from this helper alone; the calling test
        // runs on after a failure here.
        OpenAndCreate(db);
        ASSERT_TRUE(db.TableInsertIntoMachineData(kMachineGuid, L"AT", L"Model", L"Maker", 1, 0));
        ASSERT_TRUE(InsertUserInteraction(db, 1));
    }

    // An insert fails as a store fault, the recovery repairs the store, the retry stores.
    void ExpectFaultThenRecovery(ActivityLogDB& db) {
        // Location 2 marks the insert that must be lost. If it turned up in StoredLocations later,
        // the refused event would have been stored after all.
        EXPECT_FALSE(InsertUserInteraction(db, 2));
        EXPECT_TRUE(db.TakeStoreFault());
        EXPECT_TRUE(db.RecoverFromStoreFault());
        EXPECT_TRUE(InsertUserInteraction(db, 3));
    }

    // The file holds the ten tables and this run's machine row only.
    void ExpectStartState() const {
        EXPECT_EQ(QueryCell("select count(*) from sqlite_master where type = 'table' and name <> "
                            "'sqlite_sequence'"),
                  "10");
        EXPECT_EQ(Query("select GUID, Country from MachineData"), (Rows{{kMachineGuidText, "AT"}}));
        EXPECT_EQ(
            std::filesystem::status(DatabaseFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // group_concat over no rows gives NULL; ifnull turns that into an empty string.
    std::string StoredLocations() const {
        return QueryCell("select ifnull(group_concat(Location), '') from UserInteractions");
    }

    // The names in the activity-log directory other than the database and its journal.
    std::vector<std::string> OtherFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
            const std::string name = entry.path().filename().string();
            if (name != "ActivityLog.db" && name != "ActivityLog.db-journal")
                names.push_back(name);
        }
        // directory_iterator has no fixed order. Sorted, a set-aside database comes before its
        // journal, since its name is a prefix of the journal's name, and tests may index the
        // result.
        std::sort(names.begin(), names.end());
        return names;
    }

    // An unchanged number shows that the file was repaired in place, as a new file renamed over
    // the path would bring its own inode. 0 stands for a file that stat cannot reach.
    static ino_t Inode(const std::filesystem::path& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    }
};

// In both cases the store still has the old inode open, under a name that is gone or belongs to
// another file. A write there would be lost to the next reader of the path, so the insert has to
// fail.
TEST_F(RecoveryTest, DeletedOrReplacedFileIsCreatedAnewWithTablesAndMachineRow) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"deleted", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
        {"replaced by an empty database",
         [](const std::filesystem::path& file) {
             // The rename swaps the file behind the path and leaves the open one untouched;
             // writing into the existing file would test something else.
             const std::filesystem::path other = file.string() + ".new";
             CreateEmptyDatabase(other);
             std::filesystem::rename(other, file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; on the first round there is nothing to remove, which
        // is no error.
        std::filesystem::remove(DatabaseFile());
        ActivityLogDB db;
        Start(db);
        c.change(DatabaseFile());
        ExpectFaultThenRecovery(db);
        ExpectStartState();
        // Event 1 went with the old file and event 2 was refused.
        EXPECT_EQ(StoredLocations(), "3");
        EXPECT_TRUE(OtherFiles().empty());
    }
    // Unlike a file of other bytes, a file that is gone or replaced leaves no failure entry in
    // either case.
    EXPECT_TRUE(FailureEntries().empty());
}

TEST_F(RecoveryTest, FileOfOtherBytesIsSetAsideUnderADatedNameAndANewOneCreated) {
    ActivityLogDB db;
    Start(db);
    OverwriteWithGarbage(DatabaseFile());
    // Taken before the store touches the file again, so the comparison below covers the failed
    // insert as well as the recovery.
    const std::string damaged = ReadBytes(DatabaseFile());
    EXPECT_FALSE(InsertUserInteraction(db, 2));
    // value() throws if there is no fault, which gtest reports as a failure of the test.
    EXPECT_EQ(db.TakeStoreFault().value().resultCode, SQLITE_NOTADB);
    // A journal beside it belongs to it, not to the new database.
    std::ofstream(directory_ / "ActivityLog.db-journal") << "journal of the damaged file";

    EXPECT_TRUE(db.RecoverFromStoreFault());
    EXPECT_TRUE(InsertUserInteraction(db, 3));
    ExpectStartState();
    EXPECT_EQ(StoredLocations(), "3");

    const std::vector<std::string> setAside = OtherFiles();
    // Fatal, because the lines below index both names.
    ASSERT_EQ(setAside.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(setAside[0], std::regex(R"(ActivityLog\.db\.damaged-\d{8}-\d{6})")))
        << setAside[0];
    // SQLite finds a journal by the database name plus "-journal", so both files must carry the
    // same stamp to stay a pair.
    EXPECT_EQ(setAside[1], setAside[0] + "-journal");
    EXPECT_EQ(ReadBytes(directory_ / setAside[0]), damaged);
    EXPECT_EQ(ReadBytes(directory_ / setAside[1]), "journal of the damaged file");

    const std::wstring report = L"Database File Is Not a Database, Set Aside as " +
                                Platform::Utf8ToWideLossy((directory_ / setAside[0]).string());
    // One line and one entry in total: the refused insert adds none of its own.
    EXPECT_EQ(FailureLines(), std::vector<std::wstring>{report});
    EXPECT_EQ(FailureEntries(), std::vector<std::wstring>{report});
}

// Neither TakeStoreFault nor RecoverFromStoreFault is called here; the start sequence itself has
// to get past the foreign file.
TEST_F(RecoveryTest, FileOfOtherBytesAtStartIsSetAsideAndTheStartGoesOn) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the store opens it.
    std::ofstream(DatabaseFile()) << "ActivityLog.db of another program";
    ActivityLogDB db;
    Start(db);
    ExpectStartState();
    const std::vector<std::string> setAside = OtherFiles();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(ReadBytes(directory_ / setAside[0]), "ActivityLog.db of another program");
    EXPECT_EQ(
        FailureEntries(),
        std::vector<std::wstring>{L"Database File Is Not a Database, Set Aside as " +
                                  Platform::Utf8ToWideLossy((directory_ / setAside[0]).string())});
}

TEST_F(RecoveryTest, DatabaseThatIsDamagedInsideIsNeverSetAside) {
    ActivityLogDB db;
    Start(db);
    // Closed first, so that no page cached by this store can hide the damage; a second object then
    // reads the file afresh.
    db.CloseDatabase();
    // The header stays; the pages after it do not.
    {
        std::fstream file(DatabaseFile(), std::ios::in | std::ios::out | std::ios::binary);
        // An SQLite file begins with a 100-byte header. Opening with in and out keeps it, and the
        // garbage covers bytes 100 to 20099.
        file.seekp(100);
        const std::string garbage(20000, 'g');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const std::string damaged = ReadBytes(DatabaseFile());

    ActivityLogDB restarted;
    // Opening works because the header is intact. The tables are not created here, so the insert
    // is what meets the damage.
    ASSERT_TRUE(restarted.OpenDatabase(kProductVersion, 5000, 500));
    EXPECT_FALSE(InsertUserInteraction(restarted, 2));
    const std::optional<NorvakNetworkTrackingService::StoreFault> fault =
        restarted.TakeStoreFault();
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->resultCode, SQLITE_CORRUPT);
    // True although nothing was repaired: the file keeps its name and every byte.
    EXPECT_TRUE(restarted.RecoverFromStoreFault());
    EXPECT_EQ(ReadBytes(DatabaseFile()), damaged);
    EXPECT_TRUE(OtherFiles().empty());
}

TEST_F(RecoveryTest, ReadOnlyFileAtStartIsOpenedForWritingOnceItMayBeWritten) {
    {
        // The previous run's file, with its machine row and one event.
        ActivityLogDB previous;
        OpenAndCreate(previous);
        // The random GUID and "DE" differ from this run's row, so ExpectStartState would notice if
        // the old row survived.
        ASSERT_TRUE(previous.TableInsertIntoMachineData(Platform::Guid::NewRandom(), L"DE", L"Old",
                                                        L"Maker", 0, 0));
        ASSERT_TRUE(InsertUserInteraction(previous, 1));
    }
    std::filesystem::permissions(DatabaseFile(), std::filesystem::perms::owner_read);
    // Root may write a file whatever its mode says, and then nothing below would fail.
    FileModesBindRoot modes;
    if (!modes.Active())
        GTEST_SKIP() << "the thread's capabilities could not be changed";

    ActivityLogDB db;
    // The start sequence is written out because Start expects success, while here the open works
    // and the writes after it fail.
    ASSERT_TRUE(db.OpenDatabase(kProductVersion, 5000, 500));
    EXPECT_FALSE(db.DropMachineData());
    db.CreateTables();
    EXPECT_FALSE(db.TableInsertIntoMachineData(kMachineGuid, L"AT", L"Model", L"Maker", 1, 0));
    EXPECT_EQ(db.TakeStoreFault().value().resultCode, SQLITE_READONLY);
    EXPECT_FALSE(db.RecoverFromStoreFault()) << "still read-only";
    EXPECT_FALSE(InsertUserInteraction(db, 2));

    std::filesystem::permissions(
        DatabaseFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The same object recovers without a restart once the mode allows writing.
    EXPECT_TRUE(db.RecoverFromStoreFault());
    EXPECT_TRUE(InsertUserInteraction(db, 3));
    // The start's drop of MachineData and this run's row are done now; the events are kept.
    ExpectStartState();
    EXPECT_EQ(StoredLocations(), "1,3");
}

TEST_F(RecoveryTest, MissingTablesAreCreatedAgainInTheSameFile) {
    ActivityLogDB db;
    Start(db);
    // Dropping MachineData as well shows that recovery puts back this run's row, not just the
    // empty tables.
    ASSERT_TRUE(db.ExecuteSQL(L"drop table MachineData; drop table UserInteractions"));
    const ino_t file = Inode(DatabaseFile());
    ExpectFaultThenRecovery(db);
    ExpectStartState();
    EXPECT_EQ(Inode(DatabaseFile()), file);
    EXPECT_EQ(StoredLocations(), "3");
}

TEST_F(RecoveryTest, LockedFileNeedsNoRepairAndIsKept) {
    ActivityLogDB db;
    Start(db);
    // Keeps the insert below from waiting long for the lock.
    db.SetBusyTimeout(20);
    const ino_t file = Inode(DatabaseFile());
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(DatabaseFile().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        // Closing at the end of the block rolls back the open transaction and frees the lock,
        // which the insert after the block needs.
        const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> other(raw, &sqlite3_close);
        ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_FALSE(InsertUserInteraction(db, 2));
        EXPECT_EQ(db.TakeStoreFault().value().resultCode, SQLITE_BUSY);
        // Called while the lock is still held: a busy file counts as sound, so there is nothing to
        // mend.
        EXPECT_TRUE(db.RecoverFromStoreFault());
    }
    EXPECT_TRUE(InsertUserInteraction(db, 3));
    EXPECT_EQ(Inode(DatabaseFile()), file);
    EXPECT_EQ(StoredLocations(), "1,3");
    EXPECT_TRUE(OtherFiles().empty());
}

// Recovery must not open a store that was never opened, nor undo a CloseDatabase; the last insert
// shows that the store stayed closed.
TEST_F(RecoveryTest, ClosedOrNeverOpenedStoreIsNotReopened) {
    ActivityLogDB never;
    EXPECT_FALSE(never.RecoverFromStoreFault());

    ActivityLogDB db;
    Start(db);
    ASSERT_TRUE(db.CloseDatabase());
    EXPECT_FALSE(db.RecoverFromStoreFault());
    EXPECT_FALSE(InsertUserInteraction(db, 2));
}

}  // namespace
}  // namespace DatabaseTest
