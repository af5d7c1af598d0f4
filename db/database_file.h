#pragma once

#include <ctime>
#include <optional>
#include <string>

// The activity database as a file on disk: whether one is there and holds a database, and
// setting aside one that does not, so that a new database can take its name. Stateless; any
// thread, though the file-system effects are not atomic.
namespace NorvakNetworkTrackingService {

enum class DatabaseFileContent {
    Missing,       // nothing at the path
    NotADatabase,  // bytes that do not start with SQLite's file header
    Other,         // an empty file, a database, or something that cannot be read: left alone
};

// What the file at the (expanded) path holds.
DatabaseFileContent InspectDatabaseFile(const std::wstring& path);

// Renames the file, and its rollback journal when there is one, aside in the same directory as
// "<name>.damaged-YYYYMMDD-HHMMSS" (the time in UTC), with "-1", "-2"... added while that name or
// its journal's is taken; the journal becomes "<new name>-journal", so that SQLite never plays
// it into the new database. The file's new path, or nothing when it could not be renamed.
std::optional<std::wstring> SetAsideDamagedFile(const std::wstring& path, std::time_t now);

}  // namespace NorvakNetworkTrackingService
