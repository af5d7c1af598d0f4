#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Which records of one log-file instance a consumer has taken, by record sequence: stored,
// passed over on purpose, or counted lost. A small value that the consumer keeps with what it
// stored, so that a restart reads on exactly where the last commit ended, whatever the records'
// timestamps say. Sequences are kept as sorted ranges: records are taken almost in order, so
// there is usually one range, and a record that arrives late (a hostile timestamp, a record
// still being written) leaves a gap until it is taken or gone from the file.
namespace Platform::Trace {

class ReadPosition {
  public:
    ReadPosition() = default;

    // The log-file instance these sequences belong to; 0 before the first.
    std::uint64_t Instance() const { return instance_; }

    // Starts over for another instance, with nothing taken.
    void Reset(std::uint64_t instance);

    bool Taken(std::uint64_t sequence) const;
    void Take(std::uint64_t sequence);

    // Takes every sequence below `lowest` not taken yet and returns how many there were: records
    // the file no longer holds, so they can never be read.
    std::uint64_t TakeAllBelow(std::uint64_t lowest);

    // The highest sequence taken; nothing when none is.
    std::optional<std::uint64_t> Highest() const;

    // How many sequences have been taken.
    std::uint64_t TakenCount() const;

    // "<instance>:<first>-<last>,<first>-<last>..." (decimal); the empty position is "0:".
    std::string ToText() const;
    // Nothing for text that ToText cannot have written.
    static std::optional<ReadPosition> FromText(std::string_view text);

    bool operator==(const ReadPosition&) const = default;

  private:
    using Range = std::pair<std::uint64_t, std::uint64_t>;  // first and last, inclusive

    std::uint64_t instance_ = 0;
    // Sorted, disjoint and never adjacent.
    std::vector<Range> ranges_;
};

}  // namespace Platform::Trace
