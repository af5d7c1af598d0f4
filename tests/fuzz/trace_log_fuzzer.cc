// libFuzzer target over the log-file reader and the schema functions. The input's first byte
// chooses the form of the rest: a whole file, or the blocks behind a valid header; in the second
// form the harness can also give every block a valid header and reseal every record it finds
// with a correct checksum, so mutations reach the record decoder instead of dying at a CRC.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/trace/consumer.h"
#include "platform/trace/log_format.h"
#include "platform/types/crc32c.h"

namespace {

namespace detail = Platform::Trace::detail;

constexpr std::uint64_t kInstance = 0x5eed;
constexpr std::uint8_t kWholeFile = 0x01;
constexpr std::uint8_t kReseal = 0x02;
constexpr std::uint8_t kLargeBlocks = 0x04;
constexpr std::uint8_t kCircular = 0x08;

// Gives every block a valid header of its slot and every record found the checksum it needs.
void Reseal(std::vector<std::uint8_t>& file, std::uint32_t blockSize) {
    std::uint64_t slot = 0;
    for (std::size_t block = detail::kHeaderSize; block + detail::kBlockHeaderSize <= file.size();
         block += blockSize, ++slot) {
        std::uint8_t* b = file.data() + block;
        const std::size_t size = std::min<std::size_t>(blockSize, file.size() - block);
        detail::EncodeBlockHeader(kInstance, slot, blockSize, b);
        for (std::size_t at = detail::kBlockHeaderSize; at + detail::kRecordHeaderSize <= size;
             at += detail::kRecordAlignment) {
            std::uint8_t* r = b + at;
            const auto length = detail::Load<std::uint32_t>(r + 8);
            if (detail::Load<std::uint32_t>(r + 4) == detail::kRecordMagic &&
                length >= detail::kRecordHeaderSize && length <= size - at)
                detail::Store(r, Platform::Crc32c(r + 4, length - 4));
        }
    }
}

std::vector<std::uint8_t> BuildFile(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    if (mode & kWholeFile)
        return {data, data + size};
    const std::uint32_t blockSize = (mode & kLargeBlocks) ? 4096 : 1024;
    detail::FileHeader header;
    header.sessionInstance = kInstance;
    header.sessionName = L"Fuzz";
    header.blockSize = blockSize;
    header.blockCount = static_cast<std::uint32_t>(size / blockSize + 1);
    header.maximumFileSize = detail::kHeaderSize + std::uint64_t{header.blockCount} * blockSize;
    header.circular = (mode & kCircular) != 0;
    std::vector<std::uint8_t> file(detail::kHeaderSize);
    detail::EncodeFileHeader(header, file.data());
    file.insert(file.end(), data, data + size);
    if (mode & kReseal)
        Reseal(file, blockSize);
    return file;
}

// Asks every schema question a consumer asks of a delivered event.
void Inspect(const Platform::Trace::EventRecord& record) {
    Platform::Trace::TraceEventInfo info;
    if (Platform::Trace::GetEventInformation(record, info) != Platform::Error::Success)
        return;
    for (const auto& property : info.topLevelProperties) {
        std::uint32_t size = 0;
        if (Platform::Trace::GetPropertySize(record, property.name, size) !=
            Platform::Error::Success)
            continue;
        std::vector<std::uint8_t> buffer(size);
        Platform::Trace::GetProperty(record, property.name, buffer.data(), size);
        if (size > 0)
            Platform::Trace::GetProperty(record, property.name, buffer.data(), size - 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::vector<std::uint8_t> file = BuildFile(data, size);
    const int fd = ::memfd_create("trace-log-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size())) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        if (auto reader =
                Platform::Trace::LogFileReader::Open(std::wstring(path.begin(), path.end())))
            reader->Process(Platform::FileTime{}, Inspect);
    }
    ::close(fd);
    return 0;
}
