// The batches of ActivityLogDB and the read positions stored with them.
#include "db/activitylogdb.h"
#include "platform/types/text.h"
#include "utils/format.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr wchar_t kSaveReadPosition[] =
    L"INSERT OR REPLACE INTO ReadPositions (Collection, Position) Values (?,?);";
constexpr wchar_t kLoadReadPosition[] = L"SELECT Position FROM ReadPositions WHERE Collection = ?;";

constexpr wchar_t kBeginFailed[] = L"BeginBatch Failed";
constexpr wchar_t kBeginFailedEvent[] = L"Database Batch Begin Failed";
constexpr wchar_t kCommitFailed[] = L"CommitBatch Failed";
constexpr wchar_t kCommitFailedEvent[] = L"Database Batch Commit Failed";

}  // namespace

bool ActivityLogDB::BeginBatch() {
    std::lock_guard guard(lock_);
    storeFault_.reset();
    dataVersionReadInBatch_ = false;
    // The recount the tables' creation could not make, in a transaction of its own.
    if (recountDue_)
        recountDue_ = !RecountRows();
    // IMMEDIATE takes the write lock now, so that no insert of the batch can fail as busy.
    const std::uint64_t epochBefore = connection_.ChangeEpoch();
    if (connection_.Execute(L"BEGIN IMMEDIATE")) {
        FollowIntelligenceUXRows(epochBefore, 0);
        batchOpen_ = true;
        // The batch's calls come from this thread under the lock until it ends: the lock stays
        // taken for the batch (so that it is always taken before the connection's mutex), and the
        // connection's mutex is held once for all of them.
        batchLock_ = LockDatabase();
        connection_.HoldMutex();
        return true;
    }
    RecordStoreFault(kBeginFailed, kBeginFailedEvent);
    return false;
}

bool ActivityLogDB::CommitBatch() {
    std::lock_guard guard(lock_);
    const BatchEnd end(*this);
    if (BatchRolledBack()) {
        // SQLite undid the batch's inserts by itself: the kept UX count may hold some of them.
        intelligenceUXRows_.reset();
        RecordRolledBackBatch(kCommitFailed, kCommitFailedEvent);
        return false;
    }
    if (!KeepNotedRows()) {
        RecordStoreFault(kCommitFailed, kCommitFailedEvent);
        if (connection_.InTransaction())
            connection_.Execute(L"ROLLBACK");
        return false;
    }
    const std::uint64_t epochBefore = connection_.ChangeEpoch();
    if (connection_.Execute(L"COMMIT")) {
        FollowIntelligenceUXRows(epochBefore, 0);
        return true;
    }
    RecordStoreFault(kCommitFailed, kCommitFailedEvent);
    // A commit refused as busy or for I/O leaves the transaction open.
    if (connection_.InTransaction())
        connection_.Execute(L"ROLLBACK");
    return false;
}

void ActivityLogDB::RollbackBatch() {
    std::lock_guard guard(lock_);
    const BatchEnd end(*this);
    if (connection_.InTransaction())
        connection_.Execute(L"ROLLBACK");
}

void ActivityLogDB::EndBatch() {
    batchOpen_ = false;
    notedRowChanges_ = {};
    connection_.ReleaseMutex();
    batchLock_.reset();
}

ActivityLogDB::BatchEnd::~BatchEnd() {
    database_.EndBatch();
}

bool ActivityLogDB::SaveReadPosition(const std::wstring& collection, const std::string& position) {
    const BoundStatement statement{kSaveReadPosition, {SqlText(collection), position}};
    return RunReported(statement, L"SaveReadPosition Failed.  SQL is -->%ls<--", __LINE__,
                       L"Database Table(Read Positions) Insertion Failed");
}

std::optional<std::string> ActivityLogDB::LoadReadPosition(const std::wstring& collection) {
    const BoundStatement query{kLoadReadPosition, {SqlText(collection)}};
    std::lock_guard guard(lock_);
    std::optional<std::string> position;
    if (connection_.QueryBoundText(query, position))
        return position;
    const std::string rendered =
        RenderStatement(Platform::WideToUtf8Lossy(query.sql), query.values);
    Fail(Utils::FormatWString(L"LoadReadPosition Failed.  SQL is -->%ls<--",
                              Platform::Utf8ToWideLossy(rendered)),
         __LINE__, L"Database Table(Read Positions) Query Failed");
    return std::nullopt;
}

}  // namespace NorvakNetworkTrackingService
