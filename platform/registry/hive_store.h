#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/registry/hive.h"
#include "platform/registry/registry.h"
#include "platform/types/error.h"

// The hive files: one per root under <machine root>/var/lib/norvak/registry/, named after the
// root ("HKEY_LOCAL_MACHINE.reg"; the current user's "HKEY_CURRENT_USER.<uid>.reg"). Beside
// each lie "<hive>.lock", which writers lock, and "<hive>.good", a copy of the last hive a
// writer wrote, from which a damaged hive is restored. Files are only ever replaced by rename
// (through a new file "<hive>.XXXXXX" beside them), so readers, which never lock, see a whole
// file. Safe from any thread and process at once.
namespace Platform::Registry::detail {

// A hive file larger than this is refused unread: no hive the registry writes comes near it,
// and reading a stray large file would take the memory of several copies of it.
inline constexpr std::uint64_t kMaxHiveBytes = 16 * 1024 * 1024;

// Source and event ID of the event-log entry written when a damaged hive is found.
inline constexpr wchar_t kEventSourceName[] = L"Norvak Registry";
inline constexpr std::uint32_t kDamagedHiveEventId = 1;

struct HiveLocation {
    Root root = Root::LocalMachine;
    std::filesystem::path directory;
    std::filesystem::path file;
    std::filesystem::path goodCopy;
};

// Where the root's hive lies under the machine root as NORVAK_ROOT names it now.
HiveLocation LocateHive(Root root);

// Reads the hive. A missing or empty file is an empty hive. A file that does not parse is set
// aside as "<hive>.damaged-<UTC time>" and replaced by the good copy, which the read returns;
// without a good copy that parses the hive reads as empty. Either way one line goes to standard
// error and one error entry to the event log; a hive never reads as garbage. A directory, a
// file that is not a regular one or is larger than kMaxHiveBytes, and other file-system failures
// are returned, with the calling thread's hive problem set (see LastHiveProblem).
Error ReadHive(const HiveLocation& location, Hive& hive);

// One change as a single step: takes the hive's exclusive lock, re-reads the hive, runs change
// on it and, when change modified it, writes the good copy and then the hive (each a new file,
// fsync, rename; then an fsync of the directory). Every failure leaves the hive as it was; the
// good copy may then already hold the change, which the next change overwrites. A hive that would
// grow past kMaxHiveBytes is not written (DiskFull). An error from change is returned and nothing
// is written; the other failures set the calling thread's hive problem.
Error ChangeHive(const HiveLocation& location, const std::function<Error(Hive&)>& change);

// The calling thread's hive problem: cleared by ReadHive, ChangeHive and ClearHiveProblem, set
// when they fail at the hive's files or by SetHiveProblem.
void ClearHiveProblem();
void SetHiveProblem(std::string text);
const std::string& HiveProblem();

}  // namespace Platform::Registry::detail
