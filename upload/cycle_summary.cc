#include "upload/cycle_summary.h"

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "platform/fs/file_writing.h"
#include "platform/root/machine_root.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr mode_t kSummaryFileMode = 0600;
// Bigger than any summary; a larger file is not one.
constexpr std::streamsize kMaxSummaryBytes = 64 * 1024;

constexpr std::array<std::pair<ReportOutcome, const char*>, 6> kOutcomeNames{{
    {ReportOutcome::Sent, "sent"},
    {ReportOutcome::Refused, "refused"},
    {ReportOutcome::Failed, "failed"},
    {ReportOutcome::NothingToReport, "nothing to report"},
    {ReportOutcome::UploadsRefused, "uploads refused"},
    {ReportOutcome::Stopped, "stopped"},
}};

std::optional<ReportOutcome> OutcomeNamed(const std::string& name) {
    for (const auto& [outcome, text] : kOutcomeNames) {
        if (name == text)
            return outcome;
    }
    return std::nullopt;
}

}  // namespace

std::string ReportOutcomeName(ReportOutcome outcome) {
    for (const auto& [value, text] : kOutcomeNames) {
        if (value == outcome)
            return text;
    }
    return "unknown";
}

std::filesystem::path UploadCycleSummaryPath() {
    return Platform::UnderRoot("var/lib/norvak/upload-cycle.json");
}

std::string UploadCycleSummaryToJson(const UploadCycleSummary& summary) {
    nlohmann::json levels = nlohmann::json::array();
    for (const auto& level : summary.levels)
        levels.push_back({{"sent", level.sent}, {"failed", level.failed}});
    const nlohmann::json json{{"finishedUnixSeconds", summary.finishedUnixSeconds},
                              {"levels", std::move(levels)},
                              {"report", ReportOutcomeName(summary.report)},
                              {"reportStatus", summary.reportStatus}};
    return json.dump() + "\n";
}

std::optional<UploadCycleSummary> ParseUploadCycleSummary(std::string_view text) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object())
        return std::nullopt;
    try {
        UploadCycleSummary summary;
        summary.finishedUnixSeconds = json.at("finishedUnixSeconds").get<std::int64_t>();
        for (const auto& level : json.at("levels"))
            summary.levels.push_back(
                {level.at("sent").get<std::int32_t>(), level.at("failed").get<std::int32_t>()});
        const auto outcome = OutcomeNamed(json.at("report").get<std::string>());
        if (!outcome)
            return std::nullopt;
        summary.report = *outcome;
        summary.reportStatus = json.at("reportStatus").get<std::int32_t>();
        return summary;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

Platform::Error WriteUploadCycleSummary(const UploadCycleSummary& summary) {
    const std::filesystem::path path = UploadCycleSummaryPath();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return Platform::Fs::ReplaceFile(path, UploadCycleSummaryToJson(summary), kSummaryFileMode,
                                     Platform::Fs::Durability::File);
}

std::optional<UploadCycleSummary> ReadUploadCycleSummary() {
    std::ifstream file(UploadCycleSummaryPath(), std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(kMaxSummaryBytes) + 1, '\0');
    file.read(text.data(), kMaxSummaryBytes + 1);
    if (file.gcount() > kMaxSummaryBytes)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(file.gcount()));
    return ParseUploadCycleSummary(text);
}

}  // namespace NorvakNetworkTrackingService
