#include "platform/trace/read_position.h"

#include <algorithm>
#include <charconv>

namespace Platform::Trace {
namespace {

// Parses one decimal number at the front of text and removes it; nothing when there is none.
std::optional<std::uint64_t> TakeNumber(std::string_view& text) {
    // from_chars takes no sign and no leading space, and reports a number beyond 64 bits as an
    // error; text is then left as it was.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool TakeChar(std::string_view& text, char expected) {
    if (text.empty() || text.front() != expected)
        return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

void ReadPosition::Reset(std::uint64_t instance) {
    instance_ = instance;
    ranges_.clear();
}

// With ranges 0-4 and 8-9, sequence 6 finds 8-9, whose first value lies above it, so it is not
// taken.
bool ReadPosition::Taken(std::uint64_t sequence) const {
    // The first range that ends at or after the sequence is the only one that can hold it.
    const auto found = std::lower_bound(
        ranges_.begin(), ranges_.end(), sequence,
        [](const Range& range, std::uint64_t value) { return range.second < value; });
    return found != ranges_.end() && found->first <= sequence;
}

// Taking a sequence twice changes nothing. The fast path excludes UINT64_MAX because adding one
// would wrap to 0 and match sequence 0.
void ReadPosition::Take(std::uint64_t sequence) {
    // The common case: the next sequence after the last range.
    if (!ranges_.empty() && ranges_.back().second != UINT64_MAX &&
        ranges_.back().second + 1 == sequence) {
        ranges_.back().second = sequence;
        return;
    }
    if (Taken(sequence))
        return;
    // The sequence is in no range here, so next is the first range wholly above it and the one
    // before ends below it.
    auto next = std::lower_bound(
        ranges_.begin(), ranges_.end(), sequence,
        [](const Range& range, std::uint64_t value) { return range.second < value; });
    const bool joinsPrevious = next != ranges_.begin() && std::prev(next)->second + 1 == sequence;
    const bool joinsNext = next != ranges_.end() && next->first == sequence + 1;
    // With 0-4 and 6-9, taking 5 gives 0-9 and drops the right range; extending one side alone
    // would leave two adjacent ranges.
    if (joinsPrevious && joinsNext) {
        std::prev(next)->second = next->second;
        ranges_.erase(next);
    } else if (joinsPrevious) {
        std::prev(next)->second = sequence;
    } else if (joinsNext) {
        next->first = sequence;
    } else {
        ranges_.insert(next, Range{sequence, sequence});
    }
}

// With 2-4 and 8-12 and a lowest of 10, five sequences below 10 were already taken (2-4, 8, 9), so
// the result is 5 and the single range 0-12 remains.
std::uint64_t ReadPosition::TakeAllBelow(std::uint64_t lowest) {
    if (lowest == 0)
        return 0;
    std::uint64_t alreadyTaken = 0;
    auto kept = ranges_.begin();
    while (kept != ranges_.end() && kept->first < lowest) {
        if (kept->second >= lowest - 1) {
            // This range reaches to or past the boundary: it absorbs [0, lowest).
            alreadyTaken += lowest - kept->first;
            kept->first = 0;
            const std::uint64_t newly = lowest - alreadyTaken;
            ranges_.erase(ranges_.begin(), kept);
            return newly;
        }
        alreadyTaken += kept->second - kept->first + 1;
        ++kept;
    }
    // No range crosses the boundary. One that starts exactly at lowest is stretched down to 0,
    // since a separate range before it would be adjacent.
    ranges_.erase(ranges_.begin(), kept);
    if (!ranges_.empty() && ranges_.front().first == lowest)
        ranges_.front().first = 0;
    else
        ranges_.insert(ranges_.begin(), Range{0, lowest - 1});
    return lowest - alreadyTaken;
}

std::optional<std::uint64_t> ReadPosition::Highest() const {
    if (ranges_.empty())
        return std::nullopt;
    return ranges_.back().second;
}

std::uint64_t ReadPosition::TakenCount() const {
    std::uint64_t count = 0;
    for (const Range& range : ranges_)
        count += range.second - range.first + 1;
    return count;
}

std::string ReadPosition::ToText() const {
    std::string text = std::to_string(instance_) + ':';
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(ranges_[i].first) + '-' + std::to_string(ranges_[i].second);
    }
    return text;
}

// A comma is expected only between ranges, so "7:0-4,6-9" parses, while a trailing comma fails
// because no number follows it.
std::optional<ReadPosition> ReadPosition::FromText(std::string_view text) {
    ReadPosition position;
    const auto instance = TakeNumber(text);
    if (!instance || !TakeChar(text, ':'))
        return std::nullopt;
    position.instance_ = *instance;
    while (!text.empty()) {
        if (!position.ranges_.empty() && !TakeChar(text, ','))
            return std::nullopt;
        const auto first = TakeNumber(text);
        if (!first || !TakeChar(text, '-'))
            return std::nullopt;
        const auto last = TakeNumber(text);
        // Sorted, disjoint and not adjacent, as Take keeps them.
        if (!last || *last < *first ||
            (!position.ranges_.empty() && *first <= position.ranges_.back().second + 1))
            return std::nullopt;
        position.ranges_.emplace_back(*first, *last);
    }
    return position;
}

}  // namespace Platform::Trace
