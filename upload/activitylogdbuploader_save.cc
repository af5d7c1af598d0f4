// The save phase: the rows of earlier days of the five tables become CSV files in the first
// free slot of their level-0 names. A table's export is written and synced under a staging
// name; its rows are deleted in the transaction that records the file's publication; then the
// file takes its export name and the record goes. So a crash at any point leaves the rows either
// in the database or in exactly one export file, never in both (see ExportPublisher).
#include <ctime>

#include "platform/types/local_time.h"
#include "upload/activitylogdbuploader.h"
#include "upload/export_file_names.h"
#include "upload/export_publisher.h"
#include "upload/upload_log.h"
#include "upload/upload_tables.h"
#include "utils/event_log.h"
#include "utils/files.h"
#include "utils/paths.h"
#include "utils/time_text.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {

std::wstring ActivityLogDBUploader::GetCutOffText() {
    const std::time_t now = std::time(nullptr);
    // localtime_r does not look at TZ again by itself.
    Platform::RefreshTimeZone();
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return {};
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    return Utils::TmToText(local);
}

std::wstring ActivityLogDBUploader::GetFreeFileName(const std::wstring& slotZeroPath) const {
    return ExportFileSlots(slotZeroPath).FirstFreeSlot(maxFilesToSave_);
}

bool ActivityLogDBUploader::SaveTablesToCSV() {
    const std::wstring cutOff = GetCutOffText();
    if (!database_)
        return false;

    const ActivityLogDB::DatabaseLock lock = database_->LockDatabase();
    // What an earlier phase left half done is finished first, so that its files hold their
    // slots before this phase chooses its own.
    const std::optional<std::set<std::wstring>> waiting =
        ExportPublisher(*database_, maxFilesToSave_).CompletePending();
    std::array<std::wstring, kUploadTableCount> targets;
    std::array<std::wstring, kUploadTableCount> stagings;
    for (std::size_t i = 0; i < kUploadTableCount; ++i) {
        const std::wstring slotZero = Utils::GetActivityLogFilePath(kUploadTables[i].baseFileName);
        targets[i] = GetFreeFileName(slotZero);
        // With every slot taken the rows are still exported, so that the failure is reported as
        // for any file that could not be saved.
        stagings[i] = ExportStagingPath(targets[i].empty() ? slotZero : targets[i]);
    }
    bool allSaved = true;
    for (std::size_t i = 0; i < kUploadTableCount; ++i) {
        if (StopRequested())
            return false;
        const UploadTable& table = kUploadTables[i];
        // A table whose earlier file has yet to take its name keeps its rows until it has: its
        // staging name may be the one that file still holds.
        if (!waiting || waiting->contains(table.name)) {
            allSaved = false;
            continue;
        }
        const auto deleteRows = [this, &table](const std::wstring& tableCutOff) {
            return (*database_.*table.deleteRows)(tableCutOff);
        };
        // The rows go to the staging file as they are read, so the export's memory stays small
        // whatever the number of rows.
        allSaved &= SaveTableToCSV((*database_.*table.exportRows)(cutOff, stagings[i]), targets[i],
                                   deleteRows, table.name, cutOff);
    }
    return allSaved;
}

bool ActivityLogDBUploader::SaveTableToCSV(
    const std::shared_ptr<Utils::CSVFileObject>& exported, const std::wstring& targetPath,
    const std::function<bool(const std::wstring&)>& deleteRows, const std::wstring& tableName,
    const std::wstring& cutOff) {
    if (!exported || !deleteRows || !database_)
        return false;
    if (exported->IsEmpty()) {
        TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
                   L"No Records in DB for %ls so not saving to CSV", tableName);
        return false;
    }
    const std::wstring& stagingPath = exported->Path();
    // The staged file's name must be on the disk before its rows may go: the record of its
    // publication would otherwise outlive a power cut that took the file.
    if (targetPath.empty() || !exported->Saved() || !Utils::SyncDirectoryOf(stagingPath)) {
        Utils::DeleteFileIfExists(stagingPath);
        TRACE_LINE(Utils::kTraceLevelFailure, kUploaderTraceSource,
                   L"Failure SaveCSVFileObjectToFileAsUTF8 to file %ls", targetPath);
        Utils::WriteFailureEntry(L"Error Saving DB to CSV File " + targetPath,
                                 Utils::kCategoryFile);
        return false;
    }
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
               L"Success SaveCSVFileObjectToFileAsUTF8 to file %ls", targetPath);

    const ExportPublication publication{stagingPath, targetPath, tableName};
    switch (database_->DeleteRowsRecordingPublication([&] { return deleteRows(cutOff); },
                                                      publication)) {
        case ExportHandOver::Committed:
            break;
        case ExportHandOver::Refused:
            // The rows stay and go out with the next phase: this file must never be published.
            Utils::DeleteFileIfExists(stagingPath);
            [[fallthrough]];
        case ExportHandOver::Undecided:
            TRACE_LINE(Utils::kTraceLevelFailure, kUploaderTraceSource,
                       L"TableDeleteContent %ls Failure", tableName);
            Utils::WriteFailureEntry(L"Error deleting DB Table Contents for " + tableName,
                                     Utils::kCategoryDatabase);
            return false;
    }
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource, L"TableDeleteContent %ls Success",
               tableName);
    return ExportPublisher(*database_, maxFilesToSave_).Complete(publication);
}

}  // namespace NorvakNetworkTrackingService
