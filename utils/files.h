#pragma once

#include <string>

// File-system operations on path texts. Each expands its paths first (see utils/paths.h) and
// acts on the expanded path; failures show only in the bool result, nothing is logged.
// Stateless; safe from any thread, though the file-system effects are not atomic.
namespace Utils {

// True when the path names an existing file or directory; false for empty text.
bool FileExists(const std::wstring& path);

// True when the file existed and was deleted. Directories are not deleted.
bool DeleteFileIfExists(const std::wstring& path);

// Copies the source file to the target, then deletes the source. False, changing nothing, when
// the target exists or the source is not a regular file. The copy reaches the disk before the
// source is deleted; a failed copy leaves no partial target, and a failed delete leaves both.
bool RenameFile(const std::wstring& source, const std::wstring& target);

// Gives a completely written and synced file its final name for good: renames it to the target,
// which must be free, and flushes the directory, so that after a crash or power loss the name
// is durable. False when the target exists or a step fails: the staged file stays where it was
// unless the rename happened, in which case the target is in place but possibly not yet durable
// (a later SyncDirectoryOf of the target makes it so).
bool PublishFile(const std::wstring& staged, const std::wstring& target);

// Flushes the entries of the directory that holds the path (after a file was created, renamed or
// removed there) to the disk.
bool SyncDirectoryOf(const std::wstring& path);

// Creates the file when missing (empty, mode 0600) and takes every group and other permission
// from it, so only its owner can read it. Owner permissions are left as they are. False when the
// file cannot be created, is no regular file, or its mode cannot be changed.
bool MakeFilePrivate(const std::wstring& path);

// Creates every missing directory of the path, from the root down (mode 0755, less the umask).
// The result is that of the last creation attempted: true when the last missing directory was
// created, false when a creation failed last or when the whole tree already existed.
bool CreateDirectoryTree(const std::wstring& path);

}  // namespace Utils
