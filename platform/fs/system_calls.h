#pragma once

#include <sys/types.h>

#include <cstddef>

// The system calls behind the file-system helpers and the files the facilities keep durable, as
// a table that tests replace: to make the Nth write, fsync or rename fail, the disk run out of
// space, or to drop what was not synced at a simulated power cut. Each entry behaves as the
// system call of its name (-1 with errno on failure, except fallocate). Production code never
// changes it.
namespace Platform::Fs {

struct SystemCalls {
    // As open(2), the mode used only with O_CREAT.
    int (*open)(const char* path, int flags, mode_t mode);
    // As mkostemp(3): makes the file whose name is `pattern` with its trailing XXXXXX replaced.
    int (*mkostemp)(char* pattern, int flags);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    ssize_t (*pwrite)(int fd, const void* data, std::size_t size, off_t offset);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
    // As posix_fallocate: 0, or the error number (errno is not set).
    int (*fallocate)(int fd, off_t offset, off_t length);
};

// The calls of the running system.
const SystemCalls& RealSystemCalls();

// The table in use. Any thread.
const SystemCalls& Calls();

// Puts a table in place for its lifetime and restores the previous one after. For tests: install
// it before the code under test runs, remove it after that code has stopped; one at a time.
class ScopedSystemCalls {
  public:
    explicit ScopedSystemCalls(const SystemCalls& table);
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

  private:
    SystemCalls table_;
    const SystemCalls* previous_;
};

}  // namespace Platform::Fs
