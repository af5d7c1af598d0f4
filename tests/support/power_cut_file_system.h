#pragma once

#include <filesystem>
#include <optional>

#include "platform/fs/system_calls.h"

// A disk that loses at a simulated power cut what a real one may lose, for the files under one
// directory (a test's machine root), through the replaceable system calls:
// - a file's bytes written since its last fsync (through write, pwrite, ftruncate or an O_TRUNC
//   open): the file goes back to what it held then; a file created since holds nothing;
// - a directory's entries changed since the directory's last fsync (a file created, renamed,
//   linked or unlinked in it): each name goes back to the file it named then, or to nothing.
// The files stay on the real disk; the fake keeps what it needs to go back (a copy of the bytes
// a file held when it was first changed after a sync, a hard link to each file a name held) in a
// hidden directory ".power-cut" under the followed directory. Bytes written through a mapping,
// storage reserved by fallocate, and whatever does not call through the table (SQLite's own
// files) are outside its reach and survive as they are.
//
// Crash points are the calls at which a power cut changes what survives: fsync, rename, link
// and unlink. Told to crash at point N, the fake fails the Nth of them and every call after it
// (any entry of the table, for a file under the directory) with EIO, as if the process had died
// just before it; the code under test then runs on until it is torn down, and PowerCut puts the
// disk in the state it would hold after the cut.
//
// One object at a time, made before the code under test runs and destroyed after it stopped.
// Its calls may come from any thread.
namespace TestSupport {

class PowerCutFileSystem {
  public:
    // Follows the files under `directory`; what they hold now counts as durable. Crashes at
    // point `crashAt` (1 for the first) when given.
    explicit PowerCutFileSystem(const std::filesystem::path& directory,
                                std::optional<int> crashAt = std::nullopt);
    // Stops following; the disk keeps what is on it (call PowerCut first to lose what a cut
    // loses).
    ~PowerCutFileSystem();
    PowerCutFileSystem(const PowerCutFileSystem&) = delete;
    PowerCutFileSystem& operator=(const PowerCutFileSystem&) = delete;

    // The crash points reached so far, the failed one included.
    int CrashPoints() const;
    // Whether the crash point to crash at was reached.
    bool Crashed() const;

    // Puts every followed file and name back in its durable state and stops following: later
    // calls go to the system. For after the code under test was torn down.
    void PowerCut();

  private:
    Platform::Fs::ScopedSystemCalls scope_;
};

}  // namespace TestSupport
