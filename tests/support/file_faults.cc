#include "tests/support/file_faults.h"

#include <atomic>
#include <cerrno>

namespace TestSupport {
namespace {

using Platform::Fs::RealSystemCalls;

// The state of the one FileFaults that may exist.
struct FaultState {
    std::atomic<int> counts[4]{};
    std::atomic<int> failingCall{-1};
    std::atomic<int> failingNth{0};
    std::atomic<int> error{0};
    std::atomic<bool> spaceLimited{false};
    std::atomic<std::uint64_t> spaceLeft{0};
    std::atomic<bool> lifted{false};
};
FaultState state;

// Counts the call; true when it is the one to fail (errno then set).
bool Fails(FileFaults::Call call) {
    const int index = static_cast<int>(call);
    const int number = ++state.counts[index];
    if (state.lifted || state.failingCall != index || state.failingNth != number)
        return false;
    errno = state.error;
    return true;
}

// How many of `size` bytes fit in the space left; takes them.
std::size_t Room(std::size_t size) {
    if (!state.spaceLimited || state.lifted)
        return size;
    std::uint64_t left = state.spaceLeft.load();
    std::size_t granted = 0;
    do {
        granted = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    } while (!state.spaceLeft.compare_exchange_weak(left, left - granted));
    return granted;
}

// A write of `size` bytes as a disk with the injected faults takes it: failed when it is the
// write to fail, cut to the room left, ENOSPC when there is none; otherwise the system's call.
template <typename RealWrite>
ssize_t FaultyWrite(std::size_t size, RealWrite realWrite) {
    if (Fails(FileFaults::Call::Write))
        return -1;
    const std::size_t room = Room(size);
    if (room == 0 && size > 0) {
        errno = ENOSPC;
        return -1;
    }
    return realWrite(room);
}

ssize_t Write(int fd, const void* data, std::size_t size) {
    return FaultyWrite(size,
                       [&](std::size_t room) { return RealSystemCalls().write(fd, data, room); });
}

ssize_t PWrite(int fd, const void* data, std::size_t size, off_t offset) {
    return FaultyWrite(
        size, [&](std::size_t room) { return RealSystemCalls().pwrite(fd, data, room, offset); });
}

int Fsync(int fd) {
    return Fails(FileFaults::Call::Fsync) ? -1 : RealSystemCalls().fsync(fd);
}

int Rename(const char* from, const char* to) {
    return Fails(FileFaults::Call::Rename) ? -1 : RealSystemCalls().rename(from, to);
}

int Fallocate(int fd, off_t offset, off_t length) {
    if (Fails(FileFaults::Call::Fallocate))
        return state.error;
    const auto wanted = static_cast<std::size_t>(length);
    if (Room(wanted) < wanted)
        return ENOSPC;
    return RealSystemCalls().fallocate(fd, offset, length);
}

// The calls FileFaults does not fail go to the system.
Platform::Fs::SystemCalls FaultyCalls() {
    Platform::Fs::SystemCalls calls = RealSystemCalls();
    calls.write = Write;
    calls.pwrite = PWrite;
    calls.fsync = Fsync;
    calls.rename = Rename;
    calls.fallocate = Fallocate;
    return calls;
}

void ResetState() {
    for (auto& count : state.counts)
        count = 0;
    state.failingCall = -1;
    state.failingNth = 0;
    state.error = 0;
    state.spaceLimited = false;
    state.spaceLeft = 0;
    state.lifted = false;
}

}  // namespace

FileFaults::FileFaults() : scope_(FaultyCalls()) {}

FileFaults::~FileFaults() {
    ResetState();
}

std::unique_ptr<FileFaults> FileFaults::FailNth(Call call, int nth, int error) {
    ResetState();
    state.failingCall = static_cast<int>(call);
    state.failingNth = nth;
    state.error = error;
    return std::unique_ptr<FileFaults>(new FileFaults());
}

std::unique_ptr<FileFaults> FileFaults::SpaceFor(std::uint64_t bytes) {
    ResetState();
    state.spaceLimited = true;
    state.spaceLeft = bytes;
    return std::unique_ptr<FileFaults>(new FileFaults());
}

int FileFaults::Count(Call call) const {
    return state.counts[static_cast<int>(call)];
}

void FileFaults::Lift() {
    state.lifted = true;
}

}  // namespace TestSupport
