#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/trace/consumer.h"
#include "platform/trace/log_file_handles.h"
#include "platform/trace/log_format.h"
#include "platform/types/text.h"
#include "platform/types/unique_fd.h"

namespace Platform::Trace {
namespace {

using detail::FileHeader;
using detail::RecordLocation;

// Reads up to `size` bytes at `offset`, fewer when the file ends (or shrinks) first.
std::size_t ReadAt(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The log file at the path for reading: not through a symbolic link, not a directory or a FIFO
// (whose open or read would block). The error otherwise (InvalidData for a non-file).
Error OpenForReading(const std::string& path, Platform::UniqueFd& fd) {
    fd = Platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid())
        return errno == ELOOP ? Error::InvalidData : FromErrno(errno);
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0)
        return FromErrno(errno);
    return S_ISREG(status.st_mode) ? Error::Success : Error::InvalidData;
}

// The file's header event: the session's description as the file header holds it.
void FillHeaderEvent(const FileHeader& header, EventRecord& record) {
    EventFields fields;
    fields.UnicodeString("SessionName", header.sessionName)
        .GuidField("SessionGuid", header.sessionGuid)
        .UInt32("BlockSize", header.blockSize)
        .UInt64("MaximumFileSize", header.maximumFileSize)
        .Boolean("Circular", header.circular)
        .UInt64("EventsLost", header.eventsLost);
    record.providerId = kEventTraceGuid;
    record.level = 0;
    record.opcode = 0;
    record.timestamp = header.startTime;
    record.decodingSource = DecodingSource::Wbem;
    for (const auto& field : fields.Fields()) {
        record.properties.push_back({Utf8ToWideLossy(field.name), field.type});
        record.propertyData.push_back(field.bytes);
    }
}

// The checked records of one pass: the images of the file's valid blocks, copied once, and the
// records found in them.
struct PassImage {
    std::vector<std::uint8_t> bytes;
    std::vector<RecordLocation> records;
    std::optional<std::uint64_t> lowestSequence;  // of every intact record, wanted or not
};

using RecordFilter = std::function<bool(const RecordLocation&)>;

}  // namespace

struct LogFileReader::Impl {
    std::string path;
    std::atomic<bool> closed{false};

    // Opens the path again for a pass, so it sees the file as it is now, also one started anew;
    // InvalidHandle once closed, InvalidData when the header does not read.
    Error OpenPass(Platform::UniqueFd& fd, std::optional<FileHeader>& header) const {
        if (closed.load())
            return Error::InvalidHandle;
        if (const Error opened = OpenForReading(path, fd); opened != Error::Success)
            return opened;
        header = detail::ReadFileHeader(fd.Get());
        return header ? Error::Success : Error::InvalidData;
    }

    // Copies every block of the file's instance and collects its intact records that the filter
    // keeps. False when closed meanwhile.
    bool Collect(int fd, const FileHeader& header, const RecordFilter& keep,
                 PassImage& image) const {
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            return false;
        const auto fileSize = static_cast<std::uint64_t>(status.st_size);
        image.bytes.reserve(
            static_cast<std::size_t>(std::min(fileSize, header.BlockOffset(header.blockCount)) -
                                     std::min(fileSize, detail::kHeaderSize)));
        for (std::uint64_t slot = 0; slot < header.blockCount; ++slot) {
            if (closed.load(std::memory_order_relaxed))
                return false;
            const std::uint64_t offset = header.BlockOffset(slot);
            if (offset + detail::kBlockHeaderSize > fileSize)
                break;
            // No more than the file held at the start of the pass: a hostile header cannot make
            // the pass allocate beyond the file's size.
            const auto wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(header.blockSize, fileSize - offset));
            const std::size_t base = image.bytes.size();
            image.bytes.resize(base + wanted);
            std::uint8_t* block = image.bytes.data() + base;
            const std::size_t read = ReadAt(fd, block, wanted, offset);
            if (read < detail::kBlockHeaderSize ||
                !detail::DecodeBlockHeader(header, slot, block)) {
                image.bytes.resize(base);
                continue;
            }
            image.bytes.resize(base + read);
            detail::ScanBlock(block, read, base, [&](const RecordLocation& location) {
                image.lowestSequence =
                    std::min(image.lowestSequence.value_or(UINT64_MAX), location.sequence);
                if (keep(location))
                    image.records.push_back(location);
            });
        }
        std::sort(image.records.begin(), image.records.end(),
                  [](const RecordLocation& a, const RecordLocation& b) {
                      return a.timestamp != b.timestamp ? a.timestamp < b.timestamp
                                                        : a.sequence < b.sequence;
                  });
        return true;
    }
};

LogFileReader::LogFileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogFileReader::~LogFileReader() = default;

std::unique_ptr<LogFileReader> LogFileReader::Open(const std::wstring& path) {
    auto native = TryWideToUtf8(path);
    if (!native || native->find('\0') != std::string::npos)
        return nullptr;
    Platform::UniqueFd fd;
    if (OpenForReading(*native, fd) != Error::Success || !detail::ReadFileHeader(fd.Get()))
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->path = std::move(*native);
    return std::unique_ptr<LogFileReader>(new LogFileReader(std::move(impl)));
}

Error LogFileReader::Process(FileTime start,
                             const std::function<void(const EventRecord&)>& callback) {
    Platform::UniqueFd fd;
    std::optional<FileHeader> header;
    if (const Error opened = impl_->OpenPass(fd, header); opened != Error::Success)
        return opened;

    EventRecord record;
    FillHeaderEvent(*header, record);
    callback(record);

    PassImage image;
    const RecordFilter stampedFromStart = [&start](const RecordLocation& location) {
        return location.timestamp >= start.ticks;
    };
    if (!impl_->Collect(fd.Get(), *header, stampedFromStart, image))
        return impl_->closed.load() ? Error::Success : FromErrno(errno);
    for (const RecordLocation& location : image.records) {
        if (impl_->closed.load(std::memory_order_relaxed))
            break;
        if (detail::DecodeRecord(image.bytes.data() + location.offset, location.length, record))
            callback(record);
    }
    return Error::Success;
}

Error LogFileReader::Process(const ReadPosition& position,
                             const std::function<void(const PassOutline&)>& outline,
                             const std::function<bool(const EventRecord&)>& callback) {
    Platform::UniqueFd fd;
    std::optional<FileHeader> header;
    if (const Error opened = impl_->OpenPass(fd, header); opened != Error::Success)
        return opened;

    const bool sameInstance = position.Instance() == header->sessionInstance;
    const RecordFilter notTaken = [&](const RecordLocation& location) {
        return !sameInstance || !position.Taken(location.sequence);
    };
    PassImage image;
    if (!impl_->Collect(fd.Get(), *header, notTaken, image))
        return impl_->closed.load() ? Error::Success : FromErrno(errno);
    outline(PassOutline{header->sessionInstance, image.lowestSequence});
    EventRecord record;
    for (const RecordLocation& location : image.records) {
        if (impl_->closed.load(std::memory_order_relaxed))
            break;
        if (detail::DecodeRecord(image.bytes.data() + location.offset, location.length, record) &&
            !callback(record))
            break;
    }
    return Error::Success;
}

std::optional<std::uint64_t> LogFileReader::EventsLost() const {
    Platform::UniqueFd fd;
    if (OpenForReading(impl_->path, fd) != Error::Success)
        return std::nullopt;
    const auto header = detail::ReadFileHeader(fd.Get());
    if (!header)
        return std::nullopt;
    return header->eventsLost;
}

void LogFileReader::Close() {
    impl_->closed.store(true);
}

}  // namespace Platform::Trace
