#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/trace/session.h"
#include "platform/trace/session_access.h"
#include "platform/types/error.h"
#include "platform/types/unique_fd.h"

// The session descriptors on disk: one file per session in the sessions directory, created
// exclusively, replaced atomically (a temporary file renamed over it) and removed by a stop, so
// a reader without a lock always sees a whole descriptor or none. Controllers serialise their
// read-change-write steps on the directory's lock. Every function may be called from any thread
// and process.
namespace Platform::Trace::detail {

// <machine root>/run/norvak/trace, the machine root read now.
std::filesystem::path SessionsDirectory();

// Creates the directory (and its parents) when missing, with the access the environment asks
// for.
Error EnsureSessionsDirectory(const std::filesystem::path& directory);

// An exclusive lock on the directory's lock file, held while the object lives. The kernel drops
// it when its holder dies, so a crashed controller never leaves it held. One thread at a time.
class SessionsLock {
  public:
    // The file system's error when the lock file cannot be opened (FileNotFound for a missing
    // directory).
    static Error Acquire(const std::filesystem::path& directory, SessionsLock& lock);

  private:
    Platform::UniqueFd fd_;
};

// The session in that descriptor file; nothing when it is missing, unreadable, not a regular
// file, or not a well-formed record whose name belongs to the file name.
std::optional<SessionInfo> ReadSessionFile(const std::filesystem::path& file);

// Every readable session of the directory, in name order; none for a missing directory.
std::vector<SessionInfo> ReadSessions(const std::filesystem::path& directory);

// Writes the descriptor of a new session: AlreadyExists when a descriptor of that file name is
// there.
Error CreateSessionFile(const std::filesystem::path& directory, const std::string& fileName,
                        const SessionInfo& session, const SessionAccess& access);

// Replaces the descriptor of a running session, keeping its group and mode.
// WmiInstanceNotFound when there is none.
Error ReplaceSessionFile(const std::filesystem::path& directory, const std::string& fileName,
                         const SessionInfo& session);

// WmiInstanceNotFound when there is none.
Error RemoveSessionFile(const std::filesystem::path& directory, const std::string& fileName);

}  // namespace Platform::Trace::detail
