#pragma once

#include <cstdint>
#include <string>

#include "platform/types/unique_fd.h"

namespace Utils {

// One file opened and mapped into memory: an existing file for reading, or a new file of a
// given size for writing. Open reports nothing; what succeeded shows in Data() and Size().
//
//   mode            open                         lock (non-blocking)   mapping
//   read-only       O_RDONLY                     shared                PROT_READ, MAP_SHARED
//   read and write  O_RDWR                       exclusive             PROT_READ|PROT_WRITE,
//                                                                      MAP_SHARED
//   open existing   the file must exist
//   otherwise       created (mode 0600, less the umask) or, with write access, emptied
//
// The locks stand for the platform's sharing modes: a writer shares with nobody, readers share
// with readers only, and an open whose lock is held elsewhere fails. The mapping covers the
// given size, or the whole file for 0; a write mapping larger than the file first extends it,
// which is how a new file gets its exact final size. Every block under a write mapping is
// reserved before it is mapped, so a full disk fails the open (Data() null) and never raises
// SIGBUS when the view is written. A read mapping larger than the file, and a mapping of 0
// bytes (an empty file), fail: the file stays open with Data() null.
// The locks are advisory: a program that ignores them and cuts the file short under a live
// view makes reads beyond the new end fault, as with any shared mapping.
//
// Belongs to the one operation that opened it; not for use by several threads at once.
// Closes on destruction; Close() may be called earlier, and closing again does nothing.
class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile() { Close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Closes what was open, then opens the expanded path as described above.
    void Open(const std::wstring& path, bool readOnly, bool openExisting,
              std::uint64_t mappingSize);

    // Writes a write mapping's bytes to the file on disk; true when they are there (or there is
    // nothing to write).
    bool Flush();

    // Flushes a write mapping, unmaps, closes the file (releasing its lock) and clears the path.
    void Close();

    // The mapped bytes; null when not mapped.
    std::uint8_t* Data() const { return view_; }
    // Length of the mapping; 0 when not mapped.
    std::uint64_t ViewSize() const { return viewSize_; }
    // Size of the open file; 4294967295 when no file is open.
    std::uint64_t Size() const;

    // The expanded path given to Open; empty after Close.
    const std::wstring& Path() const { return path_; }
    bool ReadOnly() const { return readOnly_; }

  private:
    std::wstring path_;
    bool readOnly_ = true;
    Platform::UniqueFd file_;
    std::uint8_t* view_ = nullptr;
    std::uint64_t viewSize_ = 0;
};

}  // namespace Utils
