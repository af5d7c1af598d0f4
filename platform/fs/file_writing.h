#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/types/error.h"

// The file mechanics every facility shares, through the replaceable system calls: writing all of
// a buffer, replacing a file atomically with a stated durability, creating one exclusively, and
// reserving storage before a mapping is written (a mapped page without storage behind it raises
// SIGBUS on a full disk; a reserved one cannot). Stateless; any thread.
namespace Platform::Fs {

// How far a new file is pushed to the disk before the call returns.
enum class Durability {
    None,              // readers see it at once; a crash may lose it
    File,              // the file's bytes are on the disk
    FileAndDirectory,  // and so is its name
};

// Writes every byte, retrying short writes and EINTR. The error of the failing call; DiskFull for
// ENOSPC and EDQUOT here and in every function below.
Error WriteAll(int fd, std::string_view bytes);
Error PWriteAll(int fd, std::string_view bytes, off_t offset);

// fsync, through the table.
Error Sync(int fd);
// Makes the directory's entries durable (after a create, rename or unlink in it).
Error SyncDirectory(const std::filesystem::path& directory);

// Replaces the file at `path` by one holding exactly `bytes` with the permission bits `mode`: a
// new file beside it is written, synced as asked and renamed over it, so a reader sees the old
// file or the new one, never a part. On failure the old file is left as it was and the new one
// removed.
Error ReplaceFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                  Durability durability);

// Creates the file with `bytes` only when nothing is at the path (AlreadyExists otherwise); on a
// failure after the create the partial file is removed.
Error CreateExclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                      Durability durability);

// Gives [offset, offset + length) of the file storage (growing the file when it ends before), so
// that pages mapped there can be written without a signal. DiskFull when there is no room.
Error ReserveForMapping(int fd, off_t offset, off_t length);

}  // namespace Platform::Fs
