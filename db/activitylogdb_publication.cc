// The pending publications of export files: the transaction that deletes an exported table's
// rows and records where its file is to go, and the records read back and cleared.
#include <utility>

#include "db/activitylogdb.h"
#include "platform/types/text.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr wchar_t kRecordPublication[] =
    L"INSERT INTO PendingExportPublications (StagingPath, TargetPath, TableName) VALUES (?,?,?);";
constexpr wchar_t kReadPublications[] =
    L"SELECT StagingPath, TargetPath, TableName FROM PendingExportPublications ORDER BY rowid;";
constexpr wchar_t kClearPublication[] =
    L"DELETE FROM PendingExportPublications WHERE StagingPath = ?;";

}  // namespace

ExportHandOver ActivityLogDB::DeleteRowsRecordingPublication(
    const std::function<bool()>& deleteRows, const ExportPublication& publication) {
    const std::lock_guard guard(lock_);
    // SQLite may have ended the transaction itself already (a full disk, an I/O error).
    const auto refuse = [this] {
        if (connection_.InTransaction())
            connection_.Execute(L"ROLLBACK");
        return ExportHandOver::Refused;
    };
    // A deferred transaction: its first statement, the delete, takes the write lock and meets a
    // busy, read-only or moved file as the delete always has.
    if (!connection_.Execute(L"BEGIN")) {
        ReportDeleteFailure(publication.tableName);
        return ExportHandOver::Refused;
    }
    if (!deleteRows())
        return refuse();
    std::wstring failedStatement;
    if (!connection_.ExecuteBound(kRecordPublication,
                                  {SqlText(publication.stagingPath),
                                   SqlText(publication.targetPath), SqlText(publication.tableName)},
                                  failedStatement)) {
        ReportDeleteFailure(publication.tableName);
        return refuse();
    }
    if (connection_.Execute(L"COMMIT"))
        return ExportHandOver::Committed;
    ReportDeleteFailure(publication.tableName);
    // A commit refused as busy leaves the transaction open: rolled back here, it certainly did
    // not happen. Once SQLite has ended it by itself, only the record can tell.
    return connection_.InTransaction() ? refuse() : ExportHandOver::Undecided;
}

std::optional<std::vector<ExportPublication>> ActivityLogDB::PendingPublications() {
    const std::lock_guard guard(lock_);
    std::vector<std::vector<std::string>> rows;
    if (!connection_.QueryTextRows(kReadPublications, rows))
        return std::nullopt;
    std::vector<ExportPublication> publications;
    for (const auto& row : rows) {
        publications.push_back({Platform::Utf8ToWideLossy(row.at(0)),
                                Platform::Utf8ToWideLossy(row.at(1)),
                                Platform::Utf8ToWideLossy(row.at(2))});
    }
    return publications;
}

bool ActivityLogDB::ClearPendingPublication(const std::wstring& stagingPath) {
    const std::lock_guard guard(lock_);
    std::wstring failedStatement;
    return connection_.ExecuteBound(kClearPublication, {SqlText(stagingPath)}, failedStatement);
}

}  // namespace NorvakNetworkTrackingService
