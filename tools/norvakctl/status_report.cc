// norvakctl status: gathering what it shows. Every figure is read; nothing is written, and no
// lock the service takes is waited for.
#include "tools/norvakctl/status_report.h"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "db/activitylogdb.h"
#include "machine/machine_facts.h"
#include "platform/root/instance_lock.h"
#include "platform/root/machine_root.h"
#include "platform/trace/consumer.h"
#include "platform/trace/read_position.h"
#include "platform/trace/session.h"
#include "platform/types/text.h"
#include "service/service_configuration.h"
#include "settings/setting_definitions.h"
#include "settings/setting_reader.h"
#include "settings/value_meanings.h"
#include "upload/export_file_names.h"
#include "upload/upload_tables.h"
#include "utils/paths.h"
#include "utils/registry.h"
#include "utils/time_text.h"

namespace NorvakCtl {
namespace {

namespace Service = NorvakNetworkTrackingService;

std::string Narrow(const std::wstring& text) {
    return Platform::WideToUtf8Lossy(text);
}

// The intact records of the log file that the position has not taken; nothing when the file
// cannot be read.
std::optional<std::uint64_t> CountNotTaken(Platform::Trace::LogFileReader& reader,
                                           const Platform::Trace::ReadPosition& position) {
    // The count is returned only if the whole pass succeeds, so a partial count is never shown as
    // the full one.
    std::uint64_t count = 0;
    const Platform::Error read = reader.Process(
        position, [](const Platform::Trace::LogFileReader::PassOutline&) {},
        [&](const Platform::Trace::EventRecord&) {
            ++count;
            return true;
        });
    return read == Platform::Error::Success ? std::optional(count) : std::nullopt;
}

// Fills in what it can and leaves the rest empty: the size and the log reader fail independently,
// and without a reader there are neither lost nor unstored events. An empty position means it is
// unknown, which is different from a position at the start of the file.
SessionStatus ReadSession(const Platform::Trace::SessionInfo& session,
                          const std::optional<Platform::Trace::ReadPosition>& position) {
    SessionStatus status;
    status.name = Narrow(session.name);
    status.logFile = Narrow(session.settings.logFilePath);
    for (const auto& provider : session.providers)
        status.providers.push_back({Narrow(provider.providerId.ToString()), provider.level});
    std::error_code error;
    // On an error the returned size is a meaningless huge number, so the error is checked before
    // it is kept.
    const auto bytes = std::filesystem::file_size(status.logFile, error);
    if (!error)
        status.logFileBytes = bytes;
    const auto reader = Platform::Trace::LogFileReader::Open(session.settings.logFilePath);
    if (!reader)
        return status;
    status.eventsLost = reader->EventsLost();
    if (position)
        status.eventsNotStored = CountNotTaken(*reader, *position);
    return status;
}

// The sessions with their files, and the database with the positions kept for them.
void ReadSessionsAndDatabase(StatusReport& report) {
    // Listed once: the sessions, the collection names and the positions are matched by index
    // below, so all three must keep this order.
    const auto sessions = Platform::Trace::ListSessions();
    std::vector<std::string> collections;
    for (const auto& session : sessions) {
        // The kept positions are looked up by the log file's bare name: a file "logs/a.etl" is the
        // collection "a.etl".
        collections.push_back(
            std::filesystem::path(session.settings.logFilePath).filename().string());
    }
    std::vector<std::optional<std::string>> positions;
    report.database = ReadDatabaseStatus(
        Narrow(Utils::GetActivityLogFilePath(Service::ActivityLogDB::kDatabaseFileName)),
        collections, positions);
    // A missing database counts as known, because it cannot hold any position: all intact records
    // then count as not stored. When it is locked or unreadable the position stays empty and the
    // figure shows as unknown.
    const bool positionsKnown = report.database.state == DatabaseState::Readable ||
                                report.database.state == DatabaseState::Missing;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        std::optional<Platform::Trace::ReadPosition> position;
        if (positionsKnown) {
            // No position kept: nothing of the file has been stored yet.
            position = positions[i] ? Platform::Trace::ReadPosition::FromText(*positions[i])
                                    : Platform::Trace::ReadPosition();
        }
        report.sessions.push_back(ReadSession(sessions[i], position));
    }
}

// The table and retry level of an export file's name ("__ActivityLog_PowerEvents3.csv": the
// power events at level 2), checked against the name the uploader gives that slot.
struct ExportFileName {
    std::size_t table = 0;
    std::size_t level = 0;
};
// Takes the name apart and then rebuilds it to compare. In "__ActivityLog_PowerEvents3.csv" the
// first character that is no underscore is at 2, which is the level; the stem ends at 25, the dot
// is at 26, the digits are "3" and the slot is 4. The directory must end in its separator, because
// the names are appended to it directly.
std::optional<ExportFileName> ParseExportFileName(const std::wstring& directory,
                                                  const std::wstring& name) {
    // Only leading underscores count towards the level. An empty name, or one of underscores
    // alone, has no such character and is turned away.
    const std::size_t level = name.find_first_not_of(L'_');
    if (level == std::wstring::npos)
        return std::nullopt;
    // The first table whose stem fits decides, and no later one is tried, so a stem must not be
    // the beginning of a later table's stem.
    for (std::size_t table = 0; table < Service::kUploadTableCount; ++table) {
        const std::wstring prefix(level, L'_');
        const std::wstring baseName = Service::kUploadTables[table].baseFileName;
        const std::wstring stem = baseName.substr(0, baseName.rfind(L'.'));
        if (name.compare(level, stem.size(), stem) != 0)
            continue;
        // The digits between the stem and the extension name the slot: none is slot 0, n is
        // slot n + 1.
        const std::size_t digitsStart = level + stem.size();
        const std::size_t extension = name.rfind(L'.');
        // Also keeps the subtraction below from wrapping round when the last dot lies before the
        // digits.
        if (extension == std::wstring::npos || extension < digitsStart)
            return std::nullopt;
        const std::string digits = Narrow(name.substr(digitsStart, extension - digitsStart));
        std::int32_t slot = 0;
        if (!digits.empty()) {
            std::int32_t number = 0;
            const auto parsed =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // Digits followed by anything else, as in "3a", leave the parse short of the end. The
            // largest 32-bit number is refused because adding 1 to it would overflow.
            if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() ||
                number == std::numeric_limits<std::int32_t>::max())
                return std::nullopt;
            slot = number + 1;
        }
        const Service::ExportFileSlots slots(directory + prefix + baseName);
        // Catches what the parsing lets through: "03" gives the same slot as "3", and another
        // extension parses just as well, but neither matches the path built for that slot.
        if (slots.SlotPath(slot) == directory + name)
            return ExportFileName{table, level};
        return std::nullopt;
    }
    return std::nullopt;
}

// Counts regular files by table and level. A maximum of 3 retries gives four counters, levels 0 to
// 3, so tables without files still show a row of zeros.
ExportStatus ReadExports(std::int32_t maxUploadRetries) {
    ExportStatus status;
    const std::wstring directory = Utils::GetActivityLogFilePath(L"");
    status.directory = Narrow(directory);
    // Filled in the order of kUploadTables, because the table index from ParseExportFileName is
    // used directly on this list.
    for (const auto& table : Service::kUploadTables) {
        status.tables.push_back(
            {Narrow(table.name),
             std::vector<std::int32_t>(static_cast<std::size_t>(maxUploadRetries) + 1, 0)});
    }
    std::error_code error;
    // The error-code forms are used because the plain ones throw. A directory that cannot be
    // opened leaves every count at 0, and an error on the way keeps the counts so far.
    for (std::filesystem::directory_iterator entry(status.directory, error), end;
         !error && entry != end; entry.increment(error)) {
        // Kept apart from the loop's error, so that a file which disappears during the listing is
        // skipped and does not end it.
        std::error_code typeError;
        if (!entry->is_regular_file(typeError))
            continue;
        const auto file = ParseExportFileName(
            directory, Platform::Utf8ToWideLossy(entry->path().filename().string()));
        if (!file)
            continue;
        auto& perLevel = status.tables[file->table].filesPerLevel;
        // A file may lie above the configured maximum; the row grows to show it. With three
        // counters, a file at level 5 extends the row to six.
        if (perLevel.size() <= file->level)
            perLevel.resize(file->level + 1, 0);
        ++perLevel[file->level];
    }
    return status;
}

// The two special values are sorted out first, since neither is a time that could be turned into
// text.
UploadStatus ReadUploadState() {
    const std::int64_t firstUpload = Service::GetUTCTimeFirstUpload();
    if (firstUpload == Service::kUploadRefusedByServer)
        return {UploadState::RefusedByServer, ""};
    if (firstUpload == 0)
        return {UploadState::Never, ""};
    // Time values are UTC calendar fields read as local time, so local time gives them back.
    return {UploadState::Since, Narrow(Utils::TimeToText(firstUpload))};
}

std::vector<SettingValue> ReadSettings(const Service::ServiceConfiguration& configuration,
                                       UploadState upload) {
    std::vector<SettingValue> settings;
    if (upload == UploadState::RefusedByServer) {
        // The service no longer reads the value and keeps its start value of 0.
        settings.push_back({Narrow(Settings::kDataCollection.name),
                            static_cast<std::uint32_t>(Settings::kDataCollection.defaultValue),
                            "not read: uploads refused by the server"});
    } else {
        const auto bits = static_cast<std::uint32_t>(Settings::Read(Settings::kDataCollection));
        settings.push_back(
            {Narrow(Settings::kDataCollection.name), bits, Settings::CollectionStatusLabel(bits)});
    }
    const auto uploading = static_cast<std::uint32_t>(Settings::Read(Settings::kDataUploading));
    settings.push_back(
        {Narrow(Settings::kDataUploading.name), uploading, uploading != 0 ? "on" : "off"});
    settings.push_back({Narrow(Settings::kSaveAndUploadIntervalSec.name),
                        configuration.saveAndUploadIntervalSec, ""});
    settings.push_back({Narrow(Settings::kInitialMaxDelayToStartSec.name),
                        configuration.initialMaxDelayToStartSec, ""});
    settings.push_back({Narrow(Settings::kMaxFilesToSave.name), configuration.maxFilesToSave, ""});
    settings.push_back(
        {Narrow(Settings::kMaxUploadRetries.name), configuration.maxUploadRetries, ""});
    settings.push_back({Narrow(Settings::kMaxRowsIntelligenceUXTable.name),
                        Service::ReadMaxRowsIntelligenceUXTable(), ""});
    settings.push_back({Narrow(Settings::kNumRowsToPruneIntelligenceUXTable.name),
                        Service::ReadNumRowsToPruneIntelligenceUXTable(), ""});
    return settings;
}

}  // namespace

// An unreadable machine root is the one failure that stops the report. Trouble further on, such as
// a locked database, is recorded in its own section and the rest is still gathered. The parts are
// read one after another while the service may be working, so they are not a single snapshot.
std::optional<StatusReport> GatherStatus(std::string& failure) {
    StatusReport report;
    const std::filesystem::path root = Platform::MachineRoot();
    report.machineRoot = root.string();
    // Opened just to prove that the directory can be read; the entries are not used. The
    // unique_ptr closes it on return and does not call closedir for a null handle.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(root.c_str()), ::closedir);
    if (!listing) {
        failure =
            "cannot read the machine root " + report.machineRoot + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Without a holder the service state keeps its defaults, not running and pid 0.
    if (const auto holder = Platform::InstanceLock::Holder())
        report.service = {true, *holder};
    ReadSessionsAndDatabase(report);
    // Read before the exports, which need the retry limit; likewise the upload state comes before
    // the settings.
    const Service::ServiceConfiguration configuration = Service::ReadServiceConfiguration();
    report.exports = ReadExports(configuration.maxUploadRetries);
    report.upload = ReadUploadState();
    report.settings = ReadSettings(configuration, report.upload.state);
    report.lastCycle = Service::ReadUploadCycleSummary();
    return report;
}

}  // namespace NorvakCtl
