// The upload pass over one table's files at one retry level: every existing slot is posted,
// then deleted on success, or moved one level up (or deleted at the last level) on failure.
#include "machine/machine_facts.h"
#include "upload/activitylogdbuploader.h"
#include "upload/export_file_names.h"
#include "upload/upload_log.h"
#include "utils/event_log.h"
#include "utils/files.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {

std::int32_t ActivityLogDBUploader::UploadTableFiles(const std::wstring& url,
                                                     const std::wstring& slotZeroPath,
                                                     bool moveFailedUp,
                                                     UploadCycleSummary::LevelFiles* files) {
    const ExportFileSlots slots(slotZeroPath);
    std::int32_t net = 0;
    for (std::int32_t slot = 0; slot < maxFilesToSave_ && !StopRequested(); ++slot) {
        const std::wstring path = slots.SlotPath(slot);
        if (!Utils::FileExists(path))
            continue;
        const bool uploaded = UploadFile(url, path);
        // A transfer ended by a stop request is neither counted nor moved: the file stays at
        // its level for the next cycle.
        if (!uploaded && StopRequested())
            break;
        if (files)
            ++(uploaded ? files->sent : files->failed);
        if (uploaded) {
            ++net;
            DeleteFile(path);
        } else if (moveFailedUp) {
            --net;
            const std::wstring target = slots.NextLevelPath(slot);
            Utils::RenameFile(path, target);
            TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource, L"Rename File %ls to %ls",
                       path, target);
        } else {
            --net;
            DeleteFile(path);
        }
    }
    return net;
}

bool ActivityLogDBUploader::UploadFile(const std::wstring& url, const std::wstring& path) {
    QueryParameters parameters{{L"SysVersion", productVersion_},
                               {L"SystemModel", GetModel()},
                               {L"SystemManufacturer", GetManufacturer()},
                               {L"Country", GetCountry()}};
    const bool uploaded = PostFileToDestination(url, path, parameters);
    if (uploaded) {
        TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
                   L"UploadFile URL=%ls    File=%ls     Success", url, path);
    } else if (!StopRequested()) {
        TRACE_LINE(Utils::kTraceLevelFailure, kUploaderTraceSource,
                   L"UploadFile URL=%ls    File=%ls     Failure", url, path);
        Utils::WriteFailureEntry(L"Error Uploading file " + path + L" To URL " + url,
                                 Utils::kCategoryUpload);
    }
    return uploaded;
}

bool ActivityLogDBUploader::DeleteFile(const std::wstring& path) {
    const bool deleted = Utils::DeleteFileIfExists(path);
    if (deleted) {
        TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource, L"DeleteFile %ls     Success",
                   path);
    } else {
        TRACE_LINE(Utils::kTraceLevelFailure, kUploaderTraceSource, L"DeleteFile %ls     Failure",
                   path);
        Utils::WriteFailureEntry(L"Error DeleteFile file " + path, Utils::kCategoryFile);
    }
    return deleted;
}

}  // namespace NorvakNetworkTrackingService
