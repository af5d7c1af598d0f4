// The second half of a cycle: whether this machine uploads at all, the upload pass over every
// retry level, and the upload-complete report with the pass's counts.
#include <array>

#include "machine/machine_facts.h"
#include "platform/types/time.h"
#include "upload/activitylogdbuploader.h"
#include "upload/upload_log.h"
#include "upload/upload_tables.h"
#include "utils/event_log.h"
#include "utils/guid_text.h"
#include "utils/paths.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr std::int32_t kNoUploads = -1;
constexpr std::int64_t kSecondsPerDay = 86400;

using LevelCounts = std::array<std::int32_t, kUploadTableCount>;

// "R:" and the counts of levels maxLevel down to 1, "|C:" and the count of level 0.
std::wstring ResultText(const std::vector<LevelCounts>& counts, std::size_t table) {
    std::wstring text = L"R:";
    for (std::size_t level = counts.size() - 1; level >= 1; --level) {
        text += std::to_wstring(counts[level][table]);
        if (level > 1)
            text += L',';
    }
    text += L"|C:" + std::to_wstring(counts[0][table]);
    return text;
}

bool AnyLevelChanged(const std::vector<LevelCounts>& counts) {
    for (const LevelCounts& level : counts) {
        std::int64_t sum = 0;
        for (const std::int32_t count : level)
            sum += count;
        if (sum != 0)
            return true;
    }
    return false;
}

}  // namespace

void ActivityLogDBUploader::UploadFilesAndReport() {
    UploadCycleSummary summary;
    UploadAndReport(summary);
    // A pass or report cut short by a stop request says so rather than what it did not finish.
    if (StopRequested() && (summary.report == ReportOutcome::NothingToReport ||
                            summary.report == ReportOutcome::Failed))
        summary.report = ReportOutcome::Stopped;
    summary.finishedUnixSeconds = Platform::ToUnixSeconds(Platform::CurrentFileTime());
    if (const Platform::Error written = WriteUploadCycleSummary(summary);
        written != Platform::Error::Success) {
        TRACE_LINE(Utils::kTraceLevelFailure, kUploaderTraceSource,
                   L"Writing the upload cycle summary Failure    Error=%lu",
                   static_cast<unsigned long>(Platform::ToNumber(written)));
    }
}

void ActivityLogDBUploader::UploadAndReport(UploadCycleSummary& summary) {
    const std::int64_t now = GetCurrentTimeValue();
    std::int64_t firstUpload = GetUTCTimeFirstUpload();
    if (firstUpload == 0) {
        SetUTCTimeFirstUpload(now);
        firstUpload = now;
    }
    const std::int32_t dayCount = firstUpload == kUploadRefusedByServer
                                      ? kNoUploads
                                      : static_cast<std::int32_t>(now - firstUpload) /
                                            static_cast<std::int32_t>(kSecondsPerDay);
    if (dayCount == kNoUploads) {
        summary.report = ReportOutcome::UploadsRefused;
        return;
    }

    // counts[k] holds level k; the highest level goes first so that a file moved up in this
    // pass is not tried again in the same cycle. Level 0 always moves failed files up, even
    // when there are no retry levels to try them at.
    std::vector<LevelCounts> counts(static_cast<std::size_t>(maxUploadRetries_) + 1, LevelCounts{});
    summary.levels.resize(counts.size());
    for (std::int32_t level = maxUploadRetries_; level >= 0; --level) {
        const std::wstring prefix(static_cast<std::size_t>(level), L'_');
        for (std::size_t i = 0; i < kUploadTableCount; ++i) {
            const UploadTable& table = kUploadTables[i];
            counts[static_cast<std::size_t>(level)][i] = UploadTableFiles(
                settings_.*table.url, Utils::GetActivityLogFilePath(prefix + table.baseFileName),
                level == 0 || level < maxUploadRetries_,
                &summary.levels[static_cast<std::size_t>(level)]);
        }
    }
    if (StopRequested() || !AnyLevelChanged(counts))
        return;

    QueryParameters parameters{
        {L"SysVersion", productVersion_}, {L"GUID", Utils::GuidToString(GetMachineGUID())},
        {L"SystemModel", GetModel()},     {L"SystemManufacturer", GetManufacturer()},
        {L"Country", GetCountry()},       {L"DaysSinceFirstUpload", std::to_wstring(dayCount)}};
    for (std::size_t i = 0; i < kUploadTableCount; ++i)
        parameters.emplace_back(kUploadTables[i].reportParameter, ResultText(counts, i));

    const std::int32_t status = SendInfoToDestination(settings_.reportUrl, parameters);
    summary.reportStatus = status;
    summary.report = status == 200   ? ReportOutcome::Sent
                     : status == 401 ? ReportOutcome::Refused
                                     : ReportOutcome::Failed;
    if (status == 200 || StopRequested())
        return;
    if (status == 401) {
        SetUTCTimeFirstUpload(kUploadRefusedByServer);
        return;
    }
    TRACE_LINE(Utils::kTraceLevelFailure, kUploaderTraceSource,
               L"SendInfoToDestination URL=%ls    Failure    Status=%ld", settings_.reportUrl,
               status);
    Utils::WriteFailureEntry(L"Error Uploading Upload Complete Statistics/Data " +
                                 settings_.reportUrl + L" " +
                                 std::to_wstring(static_cast<std::uint32_t>(status)),
                             Utils::kCategoryUpload);
}

}  // namespace NorvakNetworkTrackingService
