/*
 * Lets the writers of a mapped log file wake a consumer early, once enough new blocks have been
 * started since its last pass. Writers and consumer share atomic words in the file's header, and
 * sleeping goes through futexes on them. A consumer opens the signal, calls Mark before it reads,
 * may publish what it stored after the pass, then calls Wait. The file size is checked before the
 * mapped words are touched, because the file can shrink while it is mapped.
 */
#include "platform/trace/pass_signal.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>

#include "platform/trace/log_format.h"
#include "platform/types/text.h"

namespace Platform::Trace {
namespace {

using Word = std::atomic_ref<std::uint32_t>;

// INT_MAX wakes every waiter on the word. The operation must match how the waiters sleep: a plain
// FUTEX_WAKE reaches other processes through the shared mapping.
void Wake(std::uint32_t& word, int operation) {
    ::syscall(SYS_futex, &word, operation, INT_MAX, nullptr, nullptr, 0);
}

std::optional<struct stat> StatusOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return status;
}

}  // namespace

namespace detail {

std::uint32_t PassDistance(std::uint32_t blockCount) {
    if (blockCount < 3)
        return 1;
    // The block a writer starts completes the one before it: one more than the blocks to fill.
    const std::uint32_t filled = std::max<std::uint32_t>(1, blockCount / 8);
    // With 64 blocks the distance is min(8 + 1, 63) = 9; with 3 blocks it is min(1 + 1, 2) = 2.
    return std::min(filled + 1, blockCount - 1);
}

void PublishBlockStarted(SharedState& state, std::uint64_t nextBlockSequence,
                         std::uint32_t blockCount) {
    const auto started = static_cast<std::uint32_t>(nextBlockSequence);
    // Sequentially consistent with the consumer's count of waiters: either it sees this block
    // before it sleeps, or this writer sees it waiting.
    Word(state.blocksStarted).store(started);
    if (Word(state.consumersWaiting).load() == 0)
        return;
    // Unsigned subtraction stays right when the 32-bit count wraps. Equality, not >=, leaves the
    // wake to the one writer that crosses the threshold; later blocks cost no system call.
    if (started - Word(state.passMark).load() != PassDistance(blockCount))
        return;
    // The bump comes before the wake, so a consumer that read the old value but is not yet asleep
    // has its wait refused instead of missing the wake.
    Word(state.passWake).fetch_add(1);
    Wake(state.passWake, FUTEX_WAKE);
}

}  // namespace detail

void WaitInterrupt::Interrupt() {
    word_.fetch_add(1);
    ::syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

PassSignal::PassSignal(Platform::UniqueFd fd, detail::LogFileMapping mapping,
                       std::uint32_t blockCount)
    : fd_(std::move(fd)),
      mapping_(std::move(mapping)),
      distance_(detail::PassDistance(blockCount)) {}

std::unique_ptr<PassSignal> PassSignal::Open(const std::wstring& path) {
    const auto native = TryWideToUtf8(path);
    // An embedded zero would cut the path short at the system call and open another file.
    if (!native || native->find('\0') != std::string::npos)
        return nullptr;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check then rejects.
    Platform::UniqueFd fd(::open(native->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid())
        return nullptr;
    const auto status = StatusOf(fd.Get());
    if (!status || !S_ISREG(status->st_mode))
        return nullptr;
    const auto header = detail::ReadFileHeader(fd.Get());
    if (!header)
        return nullptr;
    detail::LogFileMapping mapping =
        detail::LogFileMapping::MapShared(fd.Get(), detail::kHeaderSize);
    if (!mapping.Valid())
        return nullptr;
    return std::unique_ptr<PassSignal>(
        new PassSignal(std::move(fd), std::move(mapping), header->blockCount));
}

bool PassSignal::StillAt(const std::wstring& path) const {
    const auto native = TryWideToUtf8(path);
    struct stat named {};
    const auto mine = StatusOf(fd_.Get());
    // The open descriptor keeps the inode in use, so a new file at the path cannot take the same
    // number.
    return native && mine && ::lstat(native->c_str(), &named) == 0 &&
           named.st_dev == mine->st_dev && named.st_ino == mine->st_ino;
}

bool PassSignal::HoldsHeader() const {
    const auto status = StatusOf(fd_.Get());
    return status && static_cast<std::uint64_t>(status->st_size) >= detail::kHeaderSize;
}

detail::SharedState& PassSignal::State() const {
    return *reinterpret_cast<detail::SharedState*>(mapping_.Data() + detail::kSharedStateOffset);
}

bool PassSignal::Mark() {
    if (!HoldsHeader())
        return false;
    detail::SharedState& state = State();
    marked_ = Word(state.blocksStarted).load();
    Word(state.passMark).store(marked_);
    return true;
}

void PassSignal::PublishStoredToTheMark() {
    // The block current at the mark may have taken records after the pass read it.
    if (marked_ < 2 || !HoldsHeader())
        return;
    // At a mark of 10, block 9 is current and may still grow, so 9 is stored: blocks up to 8 are
    // done. A mark of 1 would give 0, which means not known.
    Word(State().storedBelow).store(marked_ - 1);
}

PassSignal::Woken PassSignal::Wait(std::chrono::milliseconds timeout,
                                   const WaitInterrupt& interrupt, std::uint32_t seen) {
    // An absolute deadline, so that repeated waits in the loop do not extend the time-out.
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
    if (deadline.tv_nsec >= 1'000'000'000) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1'000'000'000;
    }
    if (!HoldsHeader())
        return Woken::Failed;
    detail::SharedState& state = State();
    // Counted before blocksStarted is read below; the other order could let a writer see no waiter
    // while this consumer misses its block.
    Word(state.consumersWaiting).fetch_add(1);
    Woken woken = Woken::Failed;
    for (;;) {
        // Read before the checks: a writer or an interrupt that moves a word after them makes
        // the wait return at once.
        const std::uint32_t wake = Word(state.passWake).load();
        if (interrupt.Word().load() != seen) {
            woken = Woken::Interrupted;
            break;
        }
        // Here >= is needed, since writers may have gone past the threshold before this wait
        // began.
        if (Word(state.blocksStarted).load() - Word(state.passMark).load() >= distance_) {
            woken = Woken::Filled;
            break;
        }
        futex_waitv waiters[2] = {
            {wake, reinterpret_cast<std::uintptr_t>(&state.passWake), FUTEX_32, 0},
            {seen, reinterpret_cast<std::uintptr_t>(&interrupt.Word()),
             FUTEX_32 | FUTEX_PRIVATE_FLAG, 0},
        };
        if (::syscall(SYS_futex_waitv, waiters, 2, 0, &deadline, CLOCK_MONOTONIC) < 0) {
            if (errno == ETIMEDOUT) {
                woken = Woken::TimedOut;
                break;
            }
            // EAGAIN means a word had already moved and EINTR a signal; both go round to check
            // again.
            if (errno != EAGAIN && errno != EINTR)
                break;  // Failed: no such call here, or the header's page is gone
        }
        if (!HoldsHeader())
            break;  // Failed
    }
    // If the header is gone the count is left alone, as touching its page would raise SIGBUS.
    if (HoldsHeader())
        Word(state.consumersWaiting).fetch_sub(1);
    return woken;
}

}  // namespace Platform::Trace
