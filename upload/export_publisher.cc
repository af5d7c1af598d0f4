#include "upload/export_publisher.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/types/text.h"
#include "upload/export_file_names.h"
#include "upload/upload_log.h"
#include "upload/upload_tables.h"
#include "utils/event_log.h"
#include "utils/files.h"
#include "utils/paths.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {

bool ExportPublisher::Complete(const ExportPublication& publication) {
    if (Utils::FileExists(publication.stagingPath)) {
        std::wstring target = publication.targetPath;
        if (Utils::FileExists(target))
            target = FreeSlotOfTable(publication);
        if (target.empty() || !Utils::PublishFile(publication.stagingPath, target)) {
            TRACE_LINE(Utils::kTraceLevelFailure, kUploaderTraceSource,
                       L"Failure publishing %ls as %ls", publication.stagingPath, target);
            Utils::WriteFailureEntry(
                L"Error Publishing Saved CSV File " + publication.stagingPath + L" as " + target,
                Utils::kCategoryFile);
            return false;
        }
        if (target != publication.targetPath) {
            TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
                       L"Saved CSV File %ls published as %ls, its slot being taken",
                       publication.stagingPath, target);
        }
    } else if (!Utils::SyncDirectoryOf(publication.targetPath)) {
        // Renamed before, but the name may not have reached the disk yet.
        return false;
    }
    return database_.ClearPendingPublication(publication.stagingPath);
}

std::optional<std::set<std::wstring>> ExportPublisher::CompletePending() {
    const auto publications = database_.PendingPublications();
    if (!publications)
        return std::nullopt;
    std::set<std::wstring> pendingTables;
    std::set<std::wstring> recordedNames;
    for (const ExportPublication& publication : *publications) {
        recordedNames.insert(Utils::GetFileName(publication.stagingPath));
        if (!Complete(publication))
            pendingTables.insert(publication.tableName);
    }
    RemoveUnrecordedStagingFiles(recordedNames);
    return pendingTables;
}

std::wstring ExportPublisher::FreeSlotOfTable(const ExportPublication& publication) const {
    for (const UploadTable& table : kUploadTables) {
        if (publication.tableName == table.name) {
            return ExportFileSlots(Utils::GetFileDirectory(publication.targetPath) +
                                   table.baseFileName)
                .FirstFreeSlot(maxFilesToSave_);
        }
    }
    return {};
}

void ExportPublisher::RemoveUnrecordedStagingFiles(
    const std::set<std::wstring>& recordedNames) const {
    const std::wstring directory = Utils::GetActivityLogFilePath(L"");
    const auto native = Utils::ToFileSystemPath(directory);
    if (!native)
        return;
    std::vector<ExportFileSlots> tables;
    for (const UploadTable& table : kUploadTables)
        tables.emplace_back(directory + table.baseFileName);
    std::error_code error;
    for (std::filesystem::directory_iterator entry(*native, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::wstring name = Platform::Utf8ToWideLossy(entry->path().filename().string());
        const std::optional<std::wstring> target = TargetNameOfStaging(name);
        if (!target)
            continue;
        bool isExportStaging = false;
        for (const ExportFileSlots& slots : tables)
            isExportStaging = isExportStaging || slots.IsSlotName(*target);
        const std::wstring path = directory + name;
        // Only a file can be an export's; anything else at the name is not ours to remove. A
        // recorded name is kept wherever its record says it lies: its rows are gone.
        std::error_code typeError;
        if (isExportStaging && entry->is_regular_file(typeError) && !recordedNames.contains(name) &&
            Utils::DeleteFileIfExists(path))
            TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
                       L"Removed unsaved CSV File %ls", path);
    }
}

}  // namespace NorvakNetworkTrackingService
