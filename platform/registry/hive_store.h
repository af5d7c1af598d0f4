#pragma once

#include <filesystem>
#include <functional>

#include "platform/registry/hive.h"
#include "platform/registry/registry.h"
#include "platform/types/error.h"

// The hive files: one per root under <machine root>/var/lib/norvak/registry/, named after the
// root ("HKEY_LOCAL_MACHINE.reg"; the current user's "HKEY_CURRENT_USER.<uid>.reg"). Beside
// each lie "<hive>.lock", which writers lock, and "<hive>.tmp", the next version being written.
// Readers never lock: a hive is only ever replaced by rename, so they see a whole file.
// Safe from any thread and process at once.
namespace Platform::Registry::detail {

struct HiveLocation {
    Root root = Root::LocalMachine;
    std::filesystem::path directory;
    std::filesystem::path file;
};

// Where the root's hive lies under the machine root as NORVAK_ROOT names it now.
HiveLocation LocateHive(Root root);

// Reads the hive. A missing or empty file is an empty hive. A file that does not parse is set
// aside as "<hive>.damaged-<UTC time>" with a one-line message on standard error, and the hive
// reads as empty; it never reads as garbage. Other file-system failures are returned.
Error ReadHive(const HiveLocation& location, Hive& hive);

// One change as a single step: takes the hive's exclusive lock, re-reads the hive, runs change
// on it and, when change modified it, replaces the file (temporary file, fsync, rename, fsync
// of the directory). An error from change is returned and nothing is written.
Error ChangeHive(const HiveLocation& location, const std::function<Error(Hive&)>& change);

}  // namespace Platform::Registry::detail
