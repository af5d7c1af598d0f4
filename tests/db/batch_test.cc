#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>

#include "tests/db/failure_fixture.h"

namespace DatabaseTest {
namespace {

using NorvakNetworkTrackingService::StoreFault;
using Platform::Variant;

constexpr wchar_t kCollection[] = L"Network Events";

bool InsertUserInteraction(ActivityLogDB& db, std::int32_t location) {
    return db.TableInsertIntoUserInteractions(kSampleTime, L"1.4", location, 2, 3,
                                              Variant::FromI4(1), Variant::FromI4(2), Variant(),
                                              Variant());
}

class BatchTest : public FailureFixture {
  protected:
    void SetUp() override {
        FailureFixture::SetUp();
        OpenAndCreate(db_);
    }

    // The locations of the stored user interactions, in order, as one text.
    std::string StoredLocations() const {
        return QueryCell("select ifnull(group_concat(Location), '') from UserInteractions");
    }

    // A second connection that reads the file in an open transaction, so that a commit cannot
    // take the file's exclusive lock.
    void HoldSharedLock() {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(DatabaseFile().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        other_.reset(raw);
        ASSERT_EQ(sqlite3_exec(raw, "BEGIN; select count(*) from UserInteractions", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
    }
    void HoldExclusiveLock() {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(DatabaseFile().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        other_.reset(raw);
        ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void ReleaseOtherConnection() { other_.reset(); }

    ActivityLogDB db_;

  private:
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> other_{nullptr, &sqlite3_close};
};

TEST_F(BatchTest, CommitStoresTheRowsAndThePositionTogether) {
    EXPECT_EQ(db_.LoadReadPosition(kCollection), std::nullopt);
    {
        const auto lock = db_.LockDatabase();
        ASSERT_TRUE(db_.BeginBatch());
        ASSERT_TRUE(InsertUserInteraction(db_, 1));
        ASSERT_TRUE(InsertUserInteraction(db_, 2));
        ASSERT_TRUE(db_.SaveReadPosition(kCollection, "7:1-2"));
        // Another connection sees nothing of an open batch.
        EXPECT_EQ(StoredLocations(), "");
        EXPECT_EQ(QueryCell("select count(*) from ReadPositions"), "0");
        EXPECT_EQ(db_.LoadReadPosition(kCollection), "7:1-2");
        ASSERT_TRUE(db_.CommitBatch());
    }
    EXPECT_EQ(StoredLocations(), "1,2");
    EXPECT_EQ(Query("select Collection, Position from ReadPositions"),
              (Rows{{"Network Events", "7:1-2"}}));

    // The next batch replaces the position of its collection only.
    ASSERT_TRUE(db_.BeginBatch());
    ASSERT_TRUE(db_.SaveReadPosition(kCollection, "7:1-5"));
    ASSERT_TRUE(db_.SaveReadPosition(L"Other", "3:"));
    ASSERT_TRUE(db_.CommitBatch());
    EXPECT_EQ(db_.LoadReadPosition(kCollection), "7:1-5");
    EXPECT_EQ(db_.LoadReadPosition(L"Other"), "3:");
    EXPECT_TRUE(FailureEntries().empty());
}

TEST_F(BatchTest, RollbackKeepsNeitherRowsNorPosition) {
    ASSERT_TRUE(db_.BeginBatch());
    ASSERT_TRUE(db_.SaveReadPosition(kCollection, "7:1"));
    ASSERT_TRUE(db_.CommitBatch());

    ASSERT_TRUE(db_.BeginBatch());
    ASSERT_TRUE(InsertUserInteraction(db_, 1));
    ASSERT_TRUE(db_.SaveReadPosition(kCollection, "7:1-2"));
    db_.RollbackBatch();
    db_.RollbackBatch();  // nothing open: harmless
    EXPECT_EQ(StoredLocations(), "");
    EXPECT_EQ(db_.LoadReadPosition(kCollection), "7:1");

    // Statements after the batch run on their own again.
    ASSERT_TRUE(InsertUserInteraction(db_, 3));
    EXPECT_EQ(StoredLocations(), "3");
}

TEST_F(BatchTest, PositionTextsAreBoundNotWrittenIntoTheStatement) {
    const std::wstring collection = L"it's'); drop table ReadPositions; --";
    const std::string position = "0:'; delete from UserInteractions; --";
    ASSERT_TRUE(db_.SaveReadPosition(collection, position));
    EXPECT_EQ(db_.LoadReadPosition(collection), position);
    EXPECT_EQ(db_.LoadReadPosition(L"it's"), std::nullopt);
}

TEST_F(BatchTest, RowRefusedForItsOwnCauseLeavesTheRestOfTheBatchToCommit) {
    ASSERT_TRUE(
        db_.ExecuteSQL(L"create trigger own before insert on UserInteractions when "
                       L"new.Location = 2 begin select raise(abort, 'rejected'); end;"));
    ASSERT_TRUE(db_.BeginBatch());
    ASSERT_TRUE(InsertUserInteraction(db_, 1));
    EXPECT_FALSE(InsertUserInteraction(db_, 2));
    EXPECT_EQ(db_.TakeStoreFault(), std::nullopt);
    ASSERT_TRUE(InsertUserInteraction(db_, 3));
    ASSERT_TRUE(db_.SaveReadPosition(kCollection, "7:1-3"));
    ASSERT_TRUE(db_.CommitBatch());

    EXPECT_EQ(StoredLocations(), "1,3");
    EXPECT_EQ(db_.LoadReadPosition(kCollection), "7:1-3");
    EXPECT_EQ(FailureEntries(),
              std::vector<std::wstring>{L"Database Table(User Interactions) Insertion Failed"});
}

TEST_F(BatchTest, BatchRolledBackBySQLiteIsAStoreFaultAndStoresNothingOfItsRest) {
    // A refusal that rolls back the whole transaction takes the rows before it with it.
    ASSERT_TRUE(
        db_.ExecuteSQL(L"create trigger wipe before insert on UserInteractions when "
                       L"new.Location = 2 begin select raise(rollback, 'gone'); end;"));
    ASSERT_TRUE(db_.BeginBatch());
    ASSERT_TRUE(InsertUserInteraction(db_, 1));
    EXPECT_FALSE(InsertUserInteraction(db_, 2));
    const std::optional<StoreFault> fault = db_.TakeStoreFault();
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->eventLogText, L"Database Table(User Interactions) Insertion Failed");
    EXPECT_EQ(fault->reason, L"gone");

    // Run now, these would commit on their own, outside the batch.
    EXPECT_FALSE(InsertUserInteraction(db_, 3));
    const std::optional<StoreFault> skipped = db_.TakeStoreFault();
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->reason, L"the batch was rolled back after an earlier failure");
    EXPECT_FALSE(db_.SaveReadPosition(kCollection, "7:1-3"));
    EXPECT_FALSE(db_.CommitBatch());
    ASSERT_TRUE(db_.TakeStoreFault());

    EXPECT_EQ(StoredLocations(), "");
    EXPECT_EQ(db_.LoadReadPosition(kCollection), std::nullopt);
    EXPECT_TRUE(FailureEntries().empty());

    // Within one event, the statements skipped after the rollback keep the cause recorded.
    ASSERT_TRUE(
        db_.ExecuteSQL(L"create trigger gone before insert on IntelligenceEvents_Upload "
                       L"begin select raise(rollback, 'upload gone'); end;"));
    db_.SetIntelligenceUploadEnabled(true);
    ASSERT_TRUE(db_.BeginBatch());
    EXPECT_FALSE(db_.TableInsertIntoIntelligenceEvents(kSampleTime, 1, 1, 1, 0, Attributes()));
    const std::optional<StoreFault> cause = db_.TakeStoreFault();
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->reason, L"upload gone");
    EXPECT_FALSE(db_.CommitBatch());
    EXPECT_EQ(CountRows("IntelligenceEvents_UX"), 0);

    // The next batch works again.
    ASSERT_TRUE(db_.BeginBatch());
    ASSERT_TRUE(InsertUserInteraction(db_, 1));
    ASSERT_TRUE(db_.CommitBatch());
    EXPECT_EQ(StoredLocations(), "1");
}

TEST_F(BatchTest, BeginRefusedAsBusyRecordsAStoreFaultAndClearsTheOldOne) {
    db_.SetBusyTimeout(20);
    const auto insertIntoMissingTable = [&] {
        return db_.TableInsertIntoAppDomainStatistics(L"app", L"d", L"c", 1, kSampleTime,
                                                      kSampleTime, 1, 2, 3, L"mac", L"net",
                                                      L"bssid", 4, L"profile");
    };
    ASSERT_TRUE(db_.ExecuteSQL(L"drop table AppDomainStatistics"));
    ASSERT_FALSE(insertIntoMissingTable());

    HoldExclusiveLock();
    EXPECT_FALSE(db_.BeginBatch());
    const std::optional<StoreFault> fault = db_.TakeStoreFault();
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->eventLogText, L"Database Batch Begin Failed");
    EXPECT_EQ(fault->resultCode, SQLITE_BUSY);
    EXPECT_EQ(fault->reason, L"database is locked");

    ASSERT_FALSE(insertIntoMissingTable());
    ReleaseOtherConnection();
    ASSERT_TRUE(db_.BeginBatch());
    EXPECT_EQ(db_.TakeStoreFault(), std::nullopt);
    db_.RollbackBatch();
}

TEST_F(BatchTest, CommitRefusedAsBusyRollsTheBatchBack) {
    db_.SetBusyTimeout(20);
    ASSERT_TRUE(db_.BeginBatch());
    ASSERT_TRUE(InsertUserInteraction(db_, 1));
    ASSERT_TRUE(db_.SaveReadPosition(kCollection, "7:1"));
    HoldSharedLock();
    EXPECT_FALSE(db_.CommitBatch());
    const std::optional<StoreFault> fault = db_.TakeStoreFault();
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->eventLogText, L"Database Batch Commit Failed");
    EXPECT_EQ(fault->resultCode, SQLITE_BUSY);
    ReleaseOtherConnection();

    EXPECT_EQ(StoredLocations(), "");
    EXPECT_EQ(db_.LoadReadPosition(kCollection), std::nullopt);
    ASSERT_TRUE(InsertUserInteraction(db_, 2));
    EXPECT_EQ(StoredLocations(), "2");
}

}  // namespace
}  // namespace DatabaseTest
