/*
 * Holds one process-wide pointer to the table in use, initially the real calls; an override swaps
 * it and later puts the previous one back.
 */
#include "platform/fs/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace Platform::Fs {
namespace {

const SystemCalls kReal{
    .write = ::write,
    .pwrite = ::pwrite,
    .fsync = ::fsync,
    .rename = ::rename,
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

// The pointer refers to the member copy, so table_ must be initialised before previous_.
ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& table)
    : table_(table), previous_(current.exchange(&table_, std::memory_order_acq_rel)) {}

ScopedSystemCalls::~ScopedSystemCalls() {
    current.store(previous_, std::memory_order_release);
}

}  // namespace Platform::Fs
