#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upload/cycle_summary.h"

// What norvakctl status shows: the service's state on the current machine root, gathered by
// reading only, so that asking never blocks or changes the service. Plain data; GatherStatus may
// run on any thread.
namespace NorvakCtl {

struct ServiceState {
    bool running = false;
    std::int64_t pid = 0;  // 0 while running: not written yet
};

struct ProviderStatus {
    std::string id;  // braced GUID
    unsigned level = 0;
};

// One trace session, with what its log file holds.
struct SessionStatus {
    std::string name;
    std::string logFile;
    std::vector<ProviderStatus> providers;
    std::optional<std::uint64_t> logFileBytes;  // nothing when the file cannot be read
    std::optional<std::uint64_t> eventsLost;
    // Intact records the collection's kept position has not taken; nothing when the position
    // could not be read (a locked database) or the file not counted.
    std::optional<std::uint64_t> eventsNotStored;
};

enum class DatabaseState {
    Readable,
    Missing,      // no file: the service has not run here yet
    Locked,       // another connection holds it; the figures are not shown
    Interrupted,  // a write was cut short (its journal is left): the figures wait for the rollback
    Unreadable,   // not a database, no permission, ...
};

struct TableRows {
    std::string table;
    std::optional<std::int64_t> rows;  // nothing when the table is missing
};

struct DatabaseStatus {
    std::string path;
    DatabaseState state = DatabaseState::Missing;
    std::string problem;  // why the figures were not read (SQLite's message when unreadable)
    std::vector<TableRows> tables;
};

// Export files waiting in the activity-log directory for one table, by retry level.
struct TableExports {
    std::string table;
    std::vector<std::int32_t> filesPerLevel;  // index: retry level
};

struct ExportStatus {
    std::string directory;
    std::vector<TableExports> tables;
};

enum class UploadState { Never, Since, RefusedByServer };

struct UploadStatus {
    UploadState state = UploadState::Never;
    std::string firstUpload;  // UTC time text when Since
};

// One setting as the service takes it, defaults and corrections applied.
struct SettingValue {
    std::string name;
    std::int64_t value = 0;
    std::string meaning;  // what the value means, empty when the number says it all
};

struct StatusReport {
    std::string machineRoot;
    ServiceState service;
    std::vector<SessionStatus> sessions;
    DatabaseStatus database;
    ExportStatus exports;
    UploadStatus upload;
    std::vector<SettingValue> settings;
    std::optional<NorvakNetworkTrackingService::UploadCycleSummary> lastCycle;
};

// Everything above. Nothing, with the reason in `failure`, only when the machine root itself
// cannot be read.
std::optional<StatusReport> GatherStatus(std::string& failure);

// The figures of the database at the path: opened read-only, waiting for no lock, so a database
// another connection holds shows as Locked at once. The kept read positions are returned by
// collection name.
DatabaseStatus ReadDatabaseStatus(const std::string& path,
                                  const std::vector<std::string>& collections,
                                  std::vector<std::optional<std::string>>& positions);

}  // namespace NorvakCtl
