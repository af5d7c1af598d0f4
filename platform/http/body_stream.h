#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/http/http_client.h"

namespace Platform::Http {

// Streams a request body from the caller's pieces, in order, into the buffers the transfer asks
// to fill, without a copy of the whole. Pages of pieces marked releaseSentPages are given back
// (madvise) every few MiB once sent, so a large upload does not keep its file in memory; a
// page shared with bytes outside the sent part of its piece is kept.
// Threads: used by one transfer at a time.
class BodyStream {
  public:
    explicit BodyStream(std::span<const BodyPiece> pieces);

    // The sum of the pieces' sizes, also past 4 GiB.
    std::uint64_t TotalSize() const { return totalSize_; }

    // Copies the next bytes, at most capacity, into buffer; 0 once the body has been sent.
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity);

  private:
    // Releases the whole pages of the current piece sent since the last release, once enough
    // has gone out (or the piece is finished) to make the call worth it.
    void ReleaseSentPages(bool pieceFinished);

    std::span<const BodyPiece> pieces_;
    std::uint64_t totalSize_ = 0;
    std::size_t piece_ = 0;     // index of the piece being sent
    std::size_t sent_ = 0;      // bytes of that piece sent
    std::size_t released_ = 0;  // bytes of that piece up to which its pages were released
};

}  // namespace Platform::Http
