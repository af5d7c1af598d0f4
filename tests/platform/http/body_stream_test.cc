#include "platform/http/body_stream.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Http {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Everything the stream yields when read in buffers of the given size.
std::string ReadAll(BodyStream& stream, std::size_t capacity) {
    std::string all;
    std::vector<std::uint8_t> buffer(capacity);
    while (std::size_t count = stream.Read(buffer.data(), buffer.size()))
        all.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    return all;
}

// A private anonymous mapping: pages released with MADV_DONTNEED read back as zeros, which
// shows which pages the stream gave back.
class AnonymousMapping {
  public:
    explicit AnonymousMapping(std::size_t size)
        : size_(size),
          data_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    }
    ~AnonymousMapping() {
        if (data_ != MAP_FAILED)
            ::munmap(data_, size_);
    }
    AnonymousMapping(const AnonymousMapping&) = delete;
    AnonymousMapping& operator=(const AnonymousMapping&) = delete;

    bool Valid() const { return data_ != MAP_FAILED; }
    std::uint8_t* Data() const { return static_cast<std::uint8_t*>(data_); }

  private:
    std::size_t size_;
    void* data_;
};

TEST(BodyStreamTest, YieldsThePiecesInOrderWhateverTheBufferSize) {
    const std::string first = "--boundary\r\nheader\r\n\r\n";
    const std::string empty;
    const std::string second = "file content, a little longer than the buffers";
    const std::string third = "\r\n--boundary--\r\n";
    for (std::size_t capacity : {1, 3, 7, 16, 4096}) {
        const std::vector<BodyPiece> pieces = {
            {Bytes(first)}, {Bytes(empty)}, {Bytes(second)}, {Bytes(third)}};
        BodyStream stream(pieces);
        EXPECT_EQ(stream.TotalSize(), first.size() + second.size() + third.size());
        EXPECT_EQ(ReadAll(stream, capacity), first + second + third) << capacity;
        std::uint8_t byte = 0;
        EXPECT_EQ(stream.Read(&byte, 1), 0u);
    }
}

TEST(BodyStreamTest, EmptyBodyEndsAtOnce) {
    BodyStream stream({});
    EXPECT_EQ(stream.TotalSize(), 0u);
    std::uint8_t byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0u);
}

// A body of 4 GiB and more has its real length; the pieces are address space only, never read.
TEST(BodyStreamTest, TotalSizeGoesPastFourGibibytes) {
    constexpr std::size_t kReserved = std::size_t{3} << 30;
    void* reserved =
        ::mmap(nullptr, kReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(reserved),
                                              kReserved);
    const std::vector<BodyPiece> pieces = {{bytes, true}, {bytes.first(5), false}, {bytes, true}};
    EXPECT_EQ(BodyStream(pieces).TotalSize(), std::uint64_t{6} * (std::uint64_t{1} << 30) + 5);
    ::munmap(reserved, kReserved);
}

// Sent whole pages go back as the upload goes on; pages not yet sent, the page the piece starts
// inside and pieces not marked stay untouched.
TEST(BodyStreamTest, ReleasesSentPagesOfMarkedPiecesOnly) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = 12 * 1024 * 1024;
    AnonymousMapping marked(size);
    AnonymousMapping unmarked(size);
    ASSERT_TRUE(marked.Valid() && unmarked.Valid());
    std::fill(marked.Data(), marked.Data() + size, 0xab);
    std::fill(unmarked.Data(), unmarked.Data() + size, 0xcd);
    // The marked piece starts 100 bytes into its first page.
    const std::span<const std::uint8_t> markedBytes(marked.Data() + 100, size - 100);
    const std::vector<BodyPiece> pieces = {{markedBytes, true}, {{unmarked.Data(), size}, false}};
    BodyStream stream(pieces);

    std::vector<std::uint8_t> buffer(256 * 1024);
    std::string sent;
    // Read 6 MiB of the marked piece.
    while (sent.size() < 6 * 1024 * 1024) {
        const std::size_t count = stream.Read(buffer.data(), buffer.size());
        ASSERT_EQ(count, buffer.size());
        sent.append(buffer.begin(), buffer.end());
    }
    // The first page holds bytes before the piece: kept. Sent whole pages up to the last
    // release (at 4 MiB or more) are gone; the rest of the piece is still there.
    EXPECT_EQ(marked.Data()[0], 0xab);
    EXPECT_EQ(marked.Data()[page - 1], 0xab);
    EXPECT_EQ(marked.Data()[page], 0);
    EXPECT_EQ(marked.Data()[4 * 1024 * 1024 - page], 0);
    EXPECT_EQ(marked.Data()[100 + sent.size()], 0xab);
    EXPECT_EQ(marked.Data()[size - 1], 0xab);

    sent += ReadAll(stream, buffer.size());
    ASSERT_EQ(sent.size(), 2 * size - 100);
    // Every byte went out as it was before its page was released.
    EXPECT_EQ(std::count(sent.begin(), sent.begin() + (size - 100), '\xab'),
              static_cast<std::ptrdiff_t>(size - 100));
    EXPECT_EQ(std::count(sent.begin() + (size - 100), sent.end(), '\xcd'),
              static_cast<std::ptrdiff_t>(size));
    // Once the piece is finished all its whole pages are gone, the unmarked piece is untouched.
    EXPECT_EQ(marked.Data()[size - 1], 0);
    EXPECT_EQ(unmarked.Data()[0], 0xcd);
    EXPECT_EQ(unmarked.Data()[size - 1], 0xcd);
}

}  // namespace
}  // namespace Platform::Http
