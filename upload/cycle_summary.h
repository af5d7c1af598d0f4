#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/error.h"

// What the uploader's last cycle did, kept for operators: when it ended, the files it sent and
// failed at each retry level and what became of its upload-complete report. The uploader
// writes it after each upload pass as JSON under the machine root; norvakctl status reads it.
// Plain data and stateless functions; any thread.
namespace NorvakNetworkTrackingService {

// What became of the cycle's upload-complete report.
enum class ReportOutcome {
    Sent,             // the server answered 200
    Refused,          // the server answered 401: uploading is off for good
    Failed,           // another status, or no answer (status -1)
    NothingToReport,  // every level's counts cancelled out, so no report was sent
    UploadsRefused,   // an earlier refusal: nothing was uploaded
    Stopped,          // a stop request ended the cycle before its report
};

struct UploadCycleSummary {
    struct LevelFiles {
        std::int32_t sent = 0;
        std::int32_t failed = 0;
        bool operator==(const LevelFiles&) const = default;
    };

    std::int64_t finishedUnixSeconds = 0;  // seconds since 1970-01-01 UTC
    std::vector<LevelFiles> levels;        // index: retry level (leading underscores)
    ReportOutcome report = ReportOutcome::NothingToReport;
    std::int32_t reportStatus = 0;  // the server's status; -1 none arrived; 0 no report sent

    bool operator==(const UploadCycleSummary&) const = default;
};

// "sent", "refused", "failed", "nothing to report", "uploads refused", "stopped".
std::string ReportOutcomeName(ReportOutcome outcome);

// <root>/var/lib/norvak/upload-cycle.json of the current machine root.
std::filesystem::path UploadCycleSummaryPath();

std::string UploadCycleSummaryToJson(const UploadCycleSummary& summary);
// Nothing for text that UploadCycleSummaryToJson cannot have written.
std::optional<UploadCycleSummary> ParseUploadCycleSummary(std::string_view json);

// Replaces the file atomically (0600), creating its directory when missing.
Platform::Error WriteUploadCycleSummary(const UploadCycleSummary& summary);
// Nothing when there is no file (no cycle has run) or it does not hold a summary.
std::optional<UploadCycleSummary> ReadUploadCycleSummary();

}  // namespace NorvakNetworkTrackingService
