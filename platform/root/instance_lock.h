#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/types/error.h"
#include "platform/types/unique_fd.h"

namespace Platform {

// What makes a service the only one of its machine root: an exclusive lock on
// run/norvak/service.lock under the root, held while the object lives and released by the
// kernel however the process ends. The file holds the holder's process ID in decimal, so that
// tools can tell which process runs. Move-only; one owner.
class InstanceLock {
  public:
    // Why a lock was not taken: AlreadyExists with the holder's process ID (0 when it could not
    // be read), or the error of creating or locking the file.
    struct Refusal {
        Error error = Error::Success;
        std::int64_t holderPid = 0;
    };

    // Takes the lock without waiting, creating the file (0644) and its directories as needed.
    static std::optional<InstanceLock> Acquire(Refusal& refusal);

    // The lock file of the current machine root.
    static std::filesystem::path LockPath();

    // Who holds the lock of the current machine root, asked without taking it, so that asking
    // can never keep a service from starting. Nothing when no process holds it (no lock file,
    // or a file left by a process that ended); else the holder's process ID, 0 when it is not
    // known yet (the holder has not written it). Read from the kernel's table of file locks;
    // only when that table cannot be read, from a shared lock tried without waiting and
    // released at once.
    static std::optional<std::int64_t> Holder();

  private:
    explicit InstanceLock(UniqueFd file) : file_(std::move(file)) {}

    UniqueFd file_;
};

}  // namespace Platform
