/*
 * Writes buffers and whole files through the replaceable call table and turns errno into Error.
 * Both whole-file functions open a descriptor, pass it to FillNewFile to be written, synced and
 * closed, and finish with the directory sync if asked. ReplaceFile puts a rename between those
 * steps, so the target's name moves only to a complete file. Errors are captured before any
 * cleanup call, which could overwrite errno.
 */
#include "platform/fs/file_writing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs/system_calls.h"
#include "platform/types/unique_fd.h"

namespace Platform::Fs {
namespace {

// A full disk is told apart from other write failures: callers report it as such.
Error ErrorOf(int errorNumber) {
    return errorNumber == ENOSPC || errorNumber == EDQUOT ? Error::DiskFull
                                                          : FromErrno(errorNumber);
}

Error LastError() {
    return ErrorOf(errno);
}

// Writes, syncs as asked, and closes a file that the caller made; the file is removed on failure.
Error FillNewFile(UniqueFd& fd, const std::filesystem::path& path, std::string_view bytes,
                  mode_t mode, Durability durability) {
    // The mode is set explicitly because the umask can narrow the one given to open, and mkostemp
    // creates its file with owner-only access.
    Error error = ::fchmod(fd.Get(), mode) == 0 ? Error::Success : LastError();
    if (error == Error::Success)
        error = WriteAll(fd.Get(), bytes);
    if (error == Error::Success && durability != Durability::None)
        error = Sync(fd.Get());
    // Close is checked too, since some file systems report a failed write only then.
    if (error == Error::Success && !fd.Close())
        error = LastError();
    if (error != Error::Success)
        Calls().unlink(path.c_str());
    return error;
}

Error SyncParentIfAsked(const std::filesystem::path& path, Durability durability) {
    if (durability != Durability::FileAndDirectory)
        return Error::Success;
    // A bare name such as "a.txt" has an empty parent path; its entry lives in the working
    // directory.
    return SyncDirectory(path.has_parent_path() ? path.parent_path() : ".");
}

// Calls write(rest, bytes done so far) until every byte went out, retrying short writes and
// EINTR.
template <typename Write>
Error WriteEvery(std::string_view bytes, Write write) {
    off_t done = 0;
    while (!bytes.empty()) {
        const ssize_t written = write(bytes, done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return LastError();
        // Treating a zero-byte write as a full disk also ends the loop, which would otherwise
        // repeat without progress.
        if (written == 0)
            return Error::DiskFull;
        // If 4 of 10 bytes went out, the next call gets the remaining 6 and done = 4; a PWriteAll
        // begun at offset 100 then continues at 104.
        bytes.remove_prefix(static_cast<std::size_t>(written));
        done += written;
    }
    return Error::Success;
}

}  // namespace

Error WriteAll(int fd, std::string_view bytes) {
    // The done count is unused here because write advances the descriptor's own position.
    return WriteEvery(bytes, [fd](std::string_view rest, off_t) {
        return Calls().write(fd, rest.data(), rest.size());
    });
}

Error PWriteAll(int fd, std::string_view bytes, off_t offset) {
    return WriteEvery(bytes, [fd, offset](std::string_view rest, off_t done) {
        return Calls().pwrite(fd, rest.data(), rest.size(), offset + done);
    });
}

Error Sync(int fd) {
    return Calls().fsync(fd) == 0 ? Error::Success : LastError();
}

Error SyncDirectory(const std::filesystem::path& directory) {
    const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid())
        return LastError();
    return Sync(fd.Get());
}

Error ReplaceFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                  Durability durability) {
    // The temporary name shares the target's directory, which keeps the rename within one file
    // system. mkostemp fills in the X characters in place, so this string then holds the real
    // name.
    std::string temporary = path.string() + ".XXXXXX";
    UniqueFd fd(Calls().mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid())
        return LastError();
    if (const Error filled = FillNewFile(fd, temporary, bytes, mode, durability);
        filled != Error::Success)
        return filled;
    if (Calls().rename(temporary.c_str(), path.c_str()) != 0) {
        const Error error = LastError();
        Calls().unlink(temporary.c_str());
        return error;
    }
    return SyncParentIfAsked(path, durability);
}

Error CreateExclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                      Durability durability) {
    // O_EXCL makes the open fail when the name exists, and that returns before FillNewFile, whose
    // cleanup would otherwise remove somebody else's file.
    UniqueFd fd(
        Calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.Valid())
        return LastError();
    if (const Error filled = FillNewFile(fd, path, bytes, mode, durability);
        filled != Error::Success)
        return filled;
    return SyncParentIfAsked(path, durability);
}

Error ReserveForMapping(int fd, off_t offset, off_t length) {
    int rc = 0;
    do {
        // The result itself is the error number, so both the retry and the conversion use rc
        // rather than errno.
        rc = Calls().fallocate(fd, offset, length);
    } while (rc == EINTR);
    return rc == 0 ? Error::Success : ErrorOf(rc);
}

}  // namespace Platform::Fs
