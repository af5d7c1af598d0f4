#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/trace/log_file_handles.h"
#include "platform/types/unique_fd.h"

// How a log file's writers bring its consumer's pass forward. Writers count the blocks they
// start in the file's mapped header; the writer whose new block puts the file PassDistance
// blocks past the mark of the consumer's last pass wakes the consumer, if one waits: one system
// call per crossing, none per event, none when nobody waits. A futex on the shared mapping
// works across processes.
namespace Platform::Trace {

namespace detail {

struct SharedState;

// The blocks writers start after the mark that bring the pass early: enough that an eighth of
// the file's blocks (at least one) are filled with new events, so that the first few events
// after a pass wait for the interval; in a file of fewer than three blocks, the first block
// started, and never so many that the block current at the mark is written over.
std::uint32_t PassDistance(std::uint32_t blockCount);

// Called by the writer that has just started a block, under the writers' lock: publishes the
// count of blocks started and wakes waiting consumers when this block crosses the threshold.
void PublishBlockStarted(SharedState& state, std::uint64_t nextBlockSequence,
                         std::uint32_t blockCount);

}  // namespace detail

// A word of this process that ends a PassSignal wait at once, from any thread. Thread-safe.
class WaitInterrupt {
  public:
    // The value a wait begins with; Interrupt changes it.
    std::uint32_t Seen() const { return word_.load(); }
    void Interrupt();
    const std::atomic<std::uint32_t>& Word() const { return word_; }

  private:
    std::atomic<std::uint32_t> word_{0};
};

// A consumer's side of one log file's fill signal: the file's header mapped, so that the
// consumer marks each pass, waits for the file to fill and says how far it has stored. The file is
// the one at the path when Open ran; a file started anew since is another (StillAt). One thread.
class PassSignal {
  public:
    // Nothing when the path does not open as a log file.
    static std::unique_ptr<PassSignal> Open(const std::wstring& path);

    // Whether the path still names the file this signal maps.
    bool StillAt(const std::wstring& path) const;

    // Marks the start of a pass: the blocks writers start from now on count towards the next.
    // False when the file no longer holds its header (nothing is touched then).
    bool Mark();

    // Says in the header that the pass begun at the last mark has stored everything it read: the
    // blocks completed before the mark then hold no record that is not stored, and a flush
    // leaves them to the kernel's own writeback. Only after such a pass.
    void PublishStoredToTheMark();

    enum class Woken { Filled, TimedOut, Interrupted, Failed };

    // Waits until writers have started PassDistance blocks since the mark (at once when they
    // already have), the time-out passes, or the interrupt's word moves from `seen`. Failed when
    // the file no longer holds its header or this kernel cannot wait on two futexes: the caller
    // then waits without the signal.
    Woken Wait(std::chrono::milliseconds timeout, const WaitInterrupt& interrupt,
               std::uint32_t seen);

  private:
    PassSignal(Platform::UniqueFd fd, detail::LogFileMapping mapping, std::uint32_t blockCount);
    // Whether the file still holds the header: touching a page beyond its end raises SIGBUS.
    bool HoldsHeader() const;
    detail::SharedState& State() const;

    Platform::UniqueFd fd_;
    detail::LogFileMapping mapping_;
    std::uint32_t distance_;
    std::uint32_t marked_ = 0;  // blocks started at the last mark
};

}  // namespace Platform::Trace
