#include "platform/http/body_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Platform::Http {
namespace {

// Sent bytes gathered before their pages are released: one madvise call per step rather than
// one per buffer of the transfer.
constexpr std::size_t kReleaseStep = 4 * 1024 * 1024;

std::uintptr_t PageSize() {
    static const std::uintptr_t size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

BodyStream::BodyStream(std::span<const BodyPiece> pieces) : pieces_(pieces) {
    for (const BodyPiece& piece : pieces_)
        totalSize_ += piece.bytes.size();
}

std::size_t BodyStream::Read(std::uint8_t* buffer, std::size_t capacity) {
    std::size_t copied = 0;
    while (copied < capacity && piece_ < pieces_.size()) {
        const std::span<const std::uint8_t> bytes = pieces_[piece_].bytes;
        const std::size_t count = std::min(capacity - copied, bytes.size() - sent_);
        if (count > 0)
            std::memcpy(buffer + copied, bytes.data() + sent_, count);
        copied += count;
        sent_ += count;
        const bool finished = sent_ == bytes.size();
        ReleaseSentPages(finished);
        if (finished) {
            ++piece_;
            sent_ = 0;
            released_ = 0;
        }
    }
    return copied;
}

void BodyStream::ReleaseSentPages(bool pieceFinished) {
    const BodyPiece& piece = pieces_[piece_];
    if (!piece.releaseSentPages || (!pieceFinished && sent_ - released_ < kReleaseStep))
        return;
    const auto base = reinterpret_cast<std::uintptr_t>(piece.bytes.data());
    const std::uintptr_t page = PageSize();
    const std::uintptr_t begin = (base + released_ + page - 1) / page * page;
    const std::uintptr_t end = (base + sent_) / page * page;
    if (end <= begin)
        return;
    // Only an optimisation: a mapping that refuses (locked pages) simply keeps its pages.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    released_ = end - base;
}

}  // namespace Platform::Http
