// The save phase: the rows of earlier days of the five tables become CSV files in the first
// free slot of their level-0 names, and each table's rows are deleted once its file is on disk.
// Each table is written under a staging name as its rows are read and takes its export name only
// once it is whole and synced.
#include <ctime>

#include "platform/types/local_time.h"
#include "upload/activitylogdbuploader.h"
#include "upload/export_file_names.h"
#include "upload/upload_log.h"
#include "upload/upload_tables.h"
#include "utils/event_log.h"
#include "utils/files.h"
#include "utils/paths.h"
#include "utils/time_text.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {
namespace {

// Where a table's file is written before it takes its name: a hidden name of its own per
// table in the same directory, so a file torn by a crash never carries an export name.
std::wstring StagingPath(const std::wstring& targetPath) {
    return Utils::GetFileDirectory(targetPath) + L"." + Utils::GetFileName(targetPath) + L".saving";
}

// Publishes the export's finished file under the target name. A file that could not be written
// whole is gone already; whatever else holds the staging name goes too, so the next save finds
// it free.
bool PublishExport(const Utils::CSVFileObject& exported, const std::wstring& targetPath) {
    if (targetPath.empty() || !exported.Saved()) {
        Utils::DeleteFileIfExists(exported.Path());
        return false;
    }
    return Utils::PublishFile(exported.Path(), targetPath);
}

}  // namespace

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
    const ExportFileSlots slots(slotZeroPath);
    for (std::int32_t slot = 0; slot < maxFilesToSave_; ++slot) {
        std::wstring path = slots.SlotPath(slot);
        if (!Utils::FileExists(path))
            return path;
    }
    return {};
}

bool ActivityLogDBUploader::SaveTablesToCSV() {
    const std::wstring cutOff = GetCutOffText();
    std::array<std::wstring, kUploadTableCount> targets;
    std::array<std::wstring, kUploadTableCount> stagings;
    for (std::size_t i = 0; i < kUploadTableCount; ++i) {
        const std::wstring slotZero = Utils::GetActivityLogFilePath(kUploadTables[i].baseFileName);
        targets[i] = GetFreeFileName(slotZero);
        // With every slot taken the rows are still exported, so that the failure is reported as
        // for any file that could not be saved.
        stagings[i] = StagingPath(targets[i].empty() ? slotZero : targets[i]);
    }
    if (!database_)
        return false;

    const ActivityLogDB::DatabaseLock lock = database_->LockDatabase();
    bool allSaved = true;
    for (std::size_t i = 0; i < kUploadTableCount; ++i) {
        if (StopRequested())
            return false;
        const UploadTable& table = kUploadTables[i];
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
    if (!exported || !deleteRows)
        return false;
    if (exported->IsEmpty()) {
        TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
                   L"No Records in DB for %ls so not saving to CSV", tableName);
        return false;
    }
    if (!PublishExport(*exported, targetPath)) {
        TRACE_LINE(Utils::kTraceLevelFailure, kUploaderTraceSource,
                   L"Failure SaveCSVFileObjectToFileAsUTF8 to file %ls", targetPath);
        Utils::WriteFailureEntry(L"Error Saving DB to CSV File " + targetPath,
                                 Utils::kCategoryFile);
        return false;
    }
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
               L"Success SaveCSVFileObjectToFileAsUTF8 to file %ls", targetPath);
    if (deleteRows(cutOff)) {
        TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
                   L"TableDeleteContent %ls Success", tableName);
        return true;
    }
    TRACE_LINE(Utils::kTraceLevelFailure, kUploaderTraceSource, L"TableDeleteContent %ls Failure",
               tableName);
    Utils::WriteFailureEntry(L"Error deleting DB Table Contents for " + tableName,
                             Utils::kCategoryDatabase);
    return false;
}

}  // namespace NorvakNetworkTrackingService
