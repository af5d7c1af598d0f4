#pragma once

#include <cstdint>
#include <memory>

#include "platform/fs/system_calls.h"

// Makes the file-system helpers fail as a disk would, for the lifetime of the object: the Nth
// call of one kind fails with an error, or the disk runs out of space once a number of bytes has
// been written or reserved. Calls of the other kinds go to the system. One object at a time,
// made before the code under test runs.
namespace TestSupport {

class FileFaults {
  public:
    enum class Call { Write, Fsync, Rename, Fallocate };

    // The nth call (1 for the first) of the kind fails with the error number; later calls pass.
    static std::unique_ptr<FileFaults> FailNth(Call call, int nth, int error);
    // Writes and reservations past this many bytes fail with ENOSPC (a write that crosses the
    // limit is cut short at it).
    static std::unique_ptr<FileFaults> SpaceFor(std::uint64_t bytes);

    ~FileFaults();
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    // How many calls of the kind were made since the object was made.
    int Count(Call call) const;
    // Lifts the fault: every later call goes to the system.
    void Lift();

  private:
    FileFaults();
    Platform::Fs::ScopedSystemCalls scope_;
};

}  // namespace TestSupport
