#include "tools/norvakctl/status_format.h"

#include <cstdio>
#include <sstream>

#include "platform/types/time.h"

namespace NorvakCtl {
namespace {

namespace Service = NorvakNetworkTrackingService;

std::string DatabaseStateName(DatabaseState state) {
    switch (state) {
        case DatabaseState::Readable:
            return "readable";
        case DatabaseState::Missing:
            return "missing";
        case DatabaseState::Locked:
            return "locked";
        case DatabaseState::Interrupted:
            return "interrupted";
        case DatabaseState::Unreadable:
            return "unreadable";
    }
    return "unknown";
}

// Used for the JSON alone; the text form words the upload state itself in WriteUpload.
std::string UploadStateName(UploadState state) {
    switch (state) {
        case UploadState::Never:
            return "never";
        case UploadState::Since:
            return "since";
        case UploadState::RefusedByServer:
            return "refused by the server";
    }
    return "unknown";
}

// "YYYY-MM-DD HH:MM:SS" in UTC; "?" for a time out of range.
std::string UtcText(std::int64_t unixSeconds) {
    // Either conversion can come back empty, and the second runs only if the first gave a time.
    // For example, 0 gives "1970-01-01 00:00:00".
    const auto time = Platform::FromUnixSeconds(unixSeconds);
    const auto fields = time ? Platform::ToSystemTime(*time) : std::nullopt;
    if (!fields)
        return "?";
    // The usual text takes 19 characters and the terminator; snprintf cuts anything longer to the
    // buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{fields->year},
                  unsigned{fields->month}, unsigned{fields->day}, unsigned{fields->hour},
                  unsigned{fields->minute}, unsigned{fields->second});
    return text;
}

// Tests whether a value is present, not whether it is non-zero: a count of 0 prints "0".
template <typename T>
std::string OrUnknown(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "?";
}

// Both branches are spelled as json because the conditional operator needs one common type.
template <typename T>
nlohmann::json OrNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// A held instance lock means running even before a process number is known, so a pid of 0 gets its
// own wording and is not printed as a number.
void WriteService(std::ostringstream& out, const StatusReport& report) {
    out << "machine root: " << report.machineRoot << '\n';
    out << "service: ";
    if (!report.service.running)
        out << "not running\n";
    else if (report.service.pid > 0)
        out << "running (process " << report.service.pid << ")\n";
    else
        out << "running (process not known yet)\n";
}

// Sessions can be listed while the service is down, so they are then marked as left over. Their
// figures are still printed, since the log files may hold events that are not yet stored.
void WriteSessions(std::ostringstream& out, const StatusReport& report) {
    out << "sessions:";
    if (report.sessions.empty())
        out << " none";
    else if (!report.service.running)
        out << " left over (the service is not running)";
    out << '\n';
    for (const auto& session : report.sessions) {
        out << "  " << session.name << "  log file " << session.logFile << " ("
            << OrUnknown(session.logFileBytes) << " bytes)  lost " << OrUnknown(session.eventsLost)
            << "  not yet stored " << OrUnknown(session.eventsNotStored) << '\n';
        out << "    providers:";
        for (const auto& provider : session.providers)
            out << ' ' << provider.id << " level " << provider.level;
        out << (session.providers.empty() ? " none\n" : "\n");
    }
}

// After a failed read the table list is empty, so the heading with the state and the problem is
// all that appears. A missing table keeps its line and says "missing" where the count would be.
void WriteDatabase(std::ostringstream& out, const DatabaseStatus& database) {
    out << "database: " << database.path << "  " << DatabaseStateName(database.state);
    if (!database.problem.empty())
        out << " (" << database.problem << ')';
    out << '\n';
    for (const auto& table : database.tables) {
        out << "  " << table.table << "  "
            << (table.rows ? std::to_string(*table.rows) + " rows" : "missing") << '\n';
    }
}

// The position in the row is the retry level: {3, 0, 1} prints "3 0 1", which is three files at
// level 0, none at level 1 and one at level 2.
void WriteExports(std::ostringstream& out, const ExportStatus& exports) {
    out << "export files: " << exports.directory << " (files at retry level 0, 1, ...)\n";
    for (const auto& table : exports.tables) {
        out << "  " << table.table;
        for (const std::int32_t files : table.filesPerLevel)
            out << ' ' << files;
        out << '\n';
    }
}

void WriteUpload(std::ostringstream& out, const StatusReport& report) {
    out << "upload: ";
    switch (report.upload.state) {
        case UploadState::Never:
            out << "never uploaded\n";
            break;
        case UploadState::Since:
            out << "uploading since " << report.upload.firstUpload << " UTC\n";
            break;
        case UploadState::RefusedByServer:
            out << "refused by the server (401): uploading is off for good\n";
            break;
    }
    out << "last upload cycle: ";
    // Without a summary there are no levels to list, so the section ends here.
    if (!report.lastCycle) {
        out << "none\n";
        return;
    }
    const auto& cycle = *report.lastCycle;
    out << "ended " << UtcText(cycle.finishedUnixSeconds) << " UTC  report "
        << Service::ReportOutcomeName(cycle.report);
    // A status of 0 is left out of the text; the JSON form passes it on as 0.
    if (cycle.reportStatus != 0)
        out << " (status " << cycle.reportStatus << ')';
    out << '\n';
    for (std::size_t level = 0; level < cycle.levels.size(); ++level) {
        out << "  level " << level << ": sent " << cycle.levels[level].sent << "  failed "
            << cycle.levels[level].failed << '\n';
    }
}

// The value is printed as a plain number, and the parentheses are left out when the meaning is
// empty.
void WriteSettings(std::ostringstream& out, const StatusReport& report) {
    out << "settings:\n";
    for (const auto& setting : report.settings) {
        out << "  " << setting.name << " " << setting.value;
        if (!setting.meaning.empty())
            out << " (" << setting.meaning << ')';
        out << '\n';
    }
}

}  // namespace

std::string FormatStatusText(const StatusReport& report) {
    std::ostringstream out;
    WriteService(out, report);
    WriteSessions(out, report);
    WriteDatabase(out, report.database);
    WriteExports(out, report.exports);
    WriteUpload(out, report);
    WriteSettings(out, report);
    return out.str();
}

// Arrays and objects are created explicitly, so an empty list comes out as [] or {} and not as
// null. nlohmann::json keeps object keys sorted, so the order they are written in here does not
// survive into the output.
nlohmann::json StatusJson(const StatusReport& report) {
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& session : report.sessions) {
        nlohmann::json providers = nlohmann::json::array();
        for (const auto& provider : session.providers)
            providers.push_back({{"id", provider.id}, {"level", provider.level}});
        // The flag comes from the service state and is therefore the same for every session in one
        // report.
        sessions.push_back({{"name", session.name},
                            {"leftOver", !report.service.running},
                            {"logFile", session.logFile},
                            {"logFileBytes", OrNull(session.logFileBytes)},
                            {"eventsLost", OrNull(session.eventsLost)},
                            {"eventsNotStored", OrNull(session.eventsNotStored)},
                            {"providers", std::move(providers)}});
    }
    // Keyed by table name, so two entries with one name would merge. A missing table keeps its key
    // with a null count.
    nlohmann::json rows = nlohmann::json::object();
    for (const auto& table : report.database.tables)
        rows[table.table] = OrNull(table.rows);
    nlohmann::json exports = nlohmann::json::object();
    for (const auto& table : report.exports.tables)
        exports[table.table] = table.filesPerLevel;
    // Name and number alone: the meaning texts appear in the text form only.
    nlohmann::json settings = nlohmann::json::object();
    for (const auto& setting : report.settings)
        settings[setting.name] = setting.value;
    // Stays null when no cycle summary was read, which a reader can tell apart from a cycle with
    // no levels.
    nlohmann::json lastCycle = nullptr;
    if (report.lastCycle) {
        nlohmann::json levels = nlohmann::json::array();
        for (const auto& level : report.lastCycle->levels)
            levels.push_back({{"sent", level.sent}, {"failed", level.failed}});
        lastCycle = {{"ended", UtcText(report.lastCycle->finishedUnixSeconds)},
                     {"levels", std::move(levels)},
                     {"report", Service::ReportOutcomeName(report.lastCycle->report)},
                     {"reportStatus", report.lastCycle->reportStatus}};
    }
    // Null marks what does not apply: the pid when the service is down, the rows unless the
    // database was readable, the first upload unless uploading has begun. A pid of 0 with running
    // true means the number is not known yet. The database's problem text is not passed on here.
    return {
        {"machineRoot", report.machineRoot},
        {"service",
         {{"running", report.service.running},
          {"pid",
           report.service.running ? nlohmann::json(report.service.pid) : nlohmann::json(nullptr)}}},
        {"sessions", std::move(sessions)},
        {"database",
         {{"path", report.database.path},
          {"state", DatabaseStateName(report.database.state)},
          {"rows", report.database.state == DatabaseState::Readable ? std::move(rows)
                                                                    : nlohmann::json(nullptr)}}},
        {"exportFiles", {{"directory", report.exports.directory}, {"filesPerLevel", exports}}},
        {"upload",
         {{"state", UploadStateName(report.upload.state)},
          {"firstUpload", report.upload.state == UploadState::Since
                              ? nlohmann::json(report.upload.firstUpload)
                              : nlohmann::json(nullptr)}}},
        {"settings", std::move(settings)},
        {"lastCycle", std::move(lastCycle)},
    };
}

}  // namespace NorvakCtl
