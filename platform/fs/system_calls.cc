/*
 * Routes file-system calls through one process-wide atomic pointer to a table, which starts at the
 * real calls. Calls() loads the pointer each time, so a swapped table takes effect from the next
 * call on.
 */
#include "platform/fs/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace Platform::Fs {
namespace {

// open is variadic; the table's entry always passes the mode.
int Open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

const SystemCalls kReal{
    .open = Open,
    .mkostemp = ::mkostemp,
    .write = ::write,
    .pwrite = ::pwrite,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .rename = ::rename,
    .link = ::link,
    .unlink = ::unlink,
    .fallocate = ::posix_fallocate,
};

std::atomic<const SystemCalls*> current{&kReal};

}  // namespace

const SystemCalls& RealSystemCalls() {
    return kReal;
}

const SystemCalls& Calls() {
    return *current.load(std::memory_order_acquire);
}

// The table is copied into the object before its address is published, which relies on table_
// being declared ahead of previous_.
ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& table)
    : table_(table), previous_(current.exchange(&table_, std::memory_order_acq_rel)) {}

ScopedSystemCalls::~ScopedSystemCalls() {
    current.store(previous_, std::memory_order_release);
}

}  // namespace Platform::Fs
