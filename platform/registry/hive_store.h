#pragma once

#include <sys/types.h>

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
// file. Hive files are their owner's alone (kHiveFileMode): they hold the machine's identity, and
// every process that reads them (the service, norvakctl) runs as that owner. Safe from any thread
// and process at once.
namespace Platform::Registry::detail {

// A hive file larger than this is taken for damaged unread: no hive the registry writes comes
// near it, and reading a stray large file would take the memory of several copies of it.
inline constexpr std::uint64_t kMaxHiveBytes = 16 * 1024 * 1024;

// The permission bits of hives, good copies, hives set aside, new files and lock files.
inline constexpr mode_t kHiveFileMode = 0600;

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

// Reads the hive. A missing file is an empty hive. A damaged file, one that does not parse, fails
// its check line (cut short or changed after it was written) or is larger than kMaxHiveBytes, is
// set aside as "<hive>.damaged-<UTC time>" and replaced by the good copy, which the read returns;
// without a good copy that reads as intact the hive reads as empty. Either way one line goes to
// standard error and one error entry to the event log; a hive never reads as garbage. An empty
// file, or one without a key and without a check line, is damaged in the same way when the good
// copy holds keys or is damaged itself (a cut can leave it of any hive), and an empty hive
// otherwise. A directory, a file that is not a regular one, and other file-system failures are
// returned, with the calling thread's hive problem set (see LastHiveProblem). A hive whose group
// or others may read it is made its owner's alone, with its good copy.
Error ReadHive(const HiveLocation& location, Hive& hive);

// One change as a single step: takes the hive's exclusive lock, re-reads the hive, runs change
// on it and, when change modified it, writes the good copy and then the hive (each a new file,
// fsync, rename, an fsync of the directory). Every failure leaves the hive as it was; the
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
