#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/trace/checked_blocks.h"
#include "platform/trace/consumer.h"
#include "platform/trace/log_format.h"
#include "platform/trace/read_at.h"
#include "platform/types/text.h"
#include "platform/types/unique_fd.h"

namespace Platform::Trace {
namespace {

using detail::FileHeader;
using detail::RecordLocation;

// Records a selection keeps room for however small it becomes.
constexpr std::size_t kKeptSelection = 4096;

// The log file at the path for reading: not through a symbolic link, not a directory or a FIFO
// (whose open or read would block). The error otherwise (InvalidData for a non-file).
Error OpenForReading(const std::string& path, Platform::UniqueFd& fd, struct stat& status) {
    fd = Platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid())
        return errno == ELOOP ? Error::InvalidData : FromErrno(errno);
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

// The file one remembers blocks of: the same file (not one renamed over it) and the same
// instance and geometry in its header.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t instance = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t blockCount = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Which records a pass wants: stamped at or after `start`, or not taken by `position` (an
// empty position for one of another instance, which has taken none of these).
struct SelectionKey {
    std::optional<std::uint64_t> start;
    std::optional<ReadPosition> position;

    bool operator==(const SelectionKey&) const = default;
};

std::uint64_t SlotOf(const FileHeader& header, const RecordLocation& location) {
    return (location.offset - detail::kHeaderSize) / header.blockSize;
}

// The bytes of the records a pass delivers, read again at delivery: a run of records wanted
// from one block in one read, each checked again before it is used.
class DeliveryReads {
  public:
    DeliveryReads(int fd, const FileHeader& header, const std::vector<RecordLocation>& records)
        : fd_(fd), header_(header), records_(records) {}

    // The bytes of records[index] when they still hold that record intact; nullptr otherwise.
    const std::uint8_t* Intact(std::size_t index) {
        const RecordLocation& location = records_[index];
        if (location.offset < base_ || location.offset + location.length > base_ + bytes_.size())
            ReadRun(index);
        if (location.offset < base_ || location.offset + location.length > base_ + bytes_.size())
            return nullptr;
        const std::uint8_t* bytes = bytes_.data() + (location.offset - base_);
        const bool intact =
            detail::CheckedRecordLength(bytes, location.length) == location.length &&
            detail::Load<std::uint64_t>(bytes + 16) == location.sequence &&
            detail::Load<std::uint64_t>(bytes + 24) == location.timestamp;
        return intact ? bytes : nullptr;
    }

  private:
    // Reads from the record at `index` to the end of the last record after it, in delivery order,
    // from the same block.
    void ReadRun(std::size_t index) {
        const RecordLocation& first = records_[index];
        const std::uint64_t slot = SlotOf(header_, first);
        std::uint64_t end = first.offset + first.length;
        for (std::size_t next = index + 1;
             next < records_.size() && SlotOf(header_, records_[next]) == slot; ++next)
            if (records_[next].offset > first.offset)
                end = std::max<std::uint64_t>(end, records_[next].offset + records_[next].length);
        bytes_.resize(static_cast<std::size_t>(end - first.offset));
        bytes_.resize(detail::ReadAt(fd_, bytes_.data(), bytes_.size(), first.offset));
        base_ = first.offset;
    }

    int fd_;
    const FileHeader& header_;
    const std::vector<RecordLocation>& records_;
    std::uint64_t base_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

struct LogFileReader::Impl {
    std::string path;
    std::atomic<bool> closed{false};

    // One pass at a time: the passes share what was remembered of the file.
    std::mutex passMutex;
    std::optional<FileIdentity> identity;
    detail::CheckedBlocks blocks;
    // The records the last pass selected, in delivery order, with the slots that hold them; kept
    // while the same records are wanted from the same remembered blocks.
    std::optional<SelectionKey> selectedFor;
    std::uint64_t selectedGeneration = 0;
    std::vector<RecordLocation> selected;
    std::vector<std::uint64_t> selectedSlots;
    std::vector<const std::vector<RecordLocation>*> runs;  // reused by ChooseNotTaken

    // Opens the path again for a pass, so it sees the file as it is now, also one started anew,
    // and reads its header and counters; the remembered blocks are forgotten when the file is
    // another than theirs. InvalidHandle once closed, InvalidData when the header does not read;
    // then nothing stays remembered.
    Error OpenPass(Platform::UniqueFd& fd, std::optional<FileHeader>& header,
                   std::optional<detail::WriterCounters>& counters, std::uint64_t& fileSize) {
        const Error opened = OpenFile(fd, header, counters, fileSize);
        if (opened != Error::Success) {
            identity.reset();
            blocks.Forget();
        }
        return opened;
    }

    Error OpenFile(Platform::UniqueFd& fd, std::optional<FileHeader>& header,
                   std::optional<detail::WriterCounters>& counters, std::uint64_t& fileSize) {
        if (closed.load())
            return Error::InvalidHandle;
        struct stat status {};
        if (const Error opened = OpenForReading(path, fd, status); opened != Error::Success)
            return opened;
        std::uint8_t bytes[detail::kHeaderSize];
        if (detail::ReadAt(fd.Get(), bytes, sizeof bytes, 0) != sizeof bytes)
            return Error::InvalidData;
        header = detail::DecodeFileHeader(bytes, sizeof bytes);
        if (!header)
            return Error::InvalidData;
        counters = detail::ReadWriterCounters(*header, bytes);
        fileSize = static_cast<std::uint64_t>(status.st_size);
        const FileIdentity found{status.st_dev, status.st_ino, header->sessionInstance,
                                 header->blockSize, header->blockCount};
        if (identity != found) {
            blocks.Forget();
            identity = found;
        }
        return Error::Success;
    }

    // Chooses the remembered records the key wants, in delivery order (by timestamp for a key
    // with a start time, else by sequence; ties by sequence), once the lowest record
    // and the blocks of those chosen are confirmed as this pass finds them.
    template <typename Choose>
    void Select(int fd, const FileHeader& header, const SelectionKey& key, Choose choose) {
        for (;;) {
            blocks.ConfirmLowest(fd, header);
            if (selectedFor != key || selectedGeneration != blocks.Generation()) {
                selected.clear();
                choose(selected);
                // A pass by time goes by the stamps; a pass by position in the order of
                // writing, which a clock set back does not change.
                const bool byTime = key.start.has_value();
                std::sort(selected.begin(), selected.end(),
                          [byTime](const RecordLocation& a, const RecordLocation& b) {
                              return byTime && a.timestamp != b.timestamp
                                         ? a.timestamp < b.timestamp
                                         : a.sequence < b.sequence;
                          });
                selectedSlots.clear();
                for (const RecordLocation& location : selected)
                    selectedSlots.push_back(SlotOf(header, location));
                std::sort(selectedSlots.begin(), selectedSlots.end());
                selectedSlots.erase(std::unique(selectedSlots.begin(), selectedSlots.end()),
                                    selectedSlots.end());
                selectedFor = key;
                selectedGeneration = blocks.Generation();
            }
            bool confirmed = true;
            for (const std::uint64_t slot : selectedSlots)
                confirmed = blocks.ConfirmSlot(fd, header, slot) && confirmed;
            if (confirmed)
                return;
        }
    }

    // After a pass by position: the read buffers go, and so does the storage of a selection far
    // smaller than the largest one made, so that a burst's passes leave none of theirs behind.
    void ReleaseSpareStorage() {
        blocks.ReleaseBuffers();
        const auto shrink = [](auto& items) {
            if (items.capacity() > 2 * items.size() + kKeptSelection)
                items.shrink_to_fit();
        };
        shrink(selected);
        shrink(selectedSlots);
        shrink(runs);
    }

    // The remembered records the position has not taken. A block of consecutive sequences that
    // the position has taken whole, as it has most blocks, is passed over without asking it about
    // each record: a copy of the position, taken below each such block in ascending order, counts
    // what it has not taken of the block.
    void ChooseNotTaken(const ReadPosition& position, std::vector<RecordLocation>& chosen) {
        runs.clear();
        blocks.ForEachBlock([&](const std::vector<RecordLocation>& records, bool consecutive) {
            if (consecutive) {
                runs.push_back(&records);
                return;
            }
            for (const RecordLocation& location : records)
                if (!position.Taken(location.sequence))
                    chosen.push_back(location);
        });
        std::sort(runs.begin(), runs.end(), [](const auto* a, const auto* b) {
            return a->front().sequence < b->front().sequence;
        });
        ReadPosition counting = position;
        std::uint64_t counted = 0;  // every sequence below is taken in `counting`
        for (const std::vector<RecordLocation>* records : runs) {
            const std::uint64_t first = records->front().sequence;
            const std::uint64_t last = records->back().sequence;
            if (first >= counted && last < UINT64_MAX) {
                counting.TakeAllBelow(first);
                counted = last + 1;
                if (counting.TakeAllBelow(counted) == 0)
                    continue;
            }
            for (const RecordLocation& location : *records)
                if (!position.Taken(location.sequence))
                    chosen.push_back(location);
        }
    }

    // Delivers the selected records that are still intact; false from `deliver` ends it there.
    template <typename Callback>
    void Deliver(int fd, const FileHeader& header, Callback deliver) {
        DeliveryReads reads(fd, header, selected);
        EventRecord record;
        for (std::size_t index = 0; index < selected.size(); ++index) {
            if (closed.load(std::memory_order_relaxed))
                return;
            const std::uint8_t* bytes = reads.Intact(index);
            if (bytes == nullptr) {
                // Damaged since it was checked: passed over, and its block read anew next time.
                blocks.MarkSuspect(SlotOf(header, selected[index]));
                continue;
            }
            if (detail::DecodeRecord(bytes, selected[index].length, record) && !deliver(record))
                return;
        }
    }
};

LogFileReader::LogFileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogFileReader::~LogFileReader() = default;

std::unique_ptr<LogFileReader> LogFileReader::Open(const std::wstring& path) {
    auto native = TryWideToUtf8(path);
    if (!native || native->find('\0') != std::string::npos)
        return nullptr;
    Platform::UniqueFd fd;
    struct stat status {};
    if (OpenForReading(*native, fd, status) != Error::Success || !detail::ReadFileHeader(fd.Get()))
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->path = std::move(*native);
    return std::unique_ptr<LogFileReader>(new LogFileReader(std::move(impl)));
}

Error LogFileReader::Process(FileTime start,
                             const std::function<void(const EventRecord&)>& callback) {
    const std::lock_guard lock(impl_->passMutex);
    Platform::UniqueFd fd;
    std::optional<FileHeader> header;
    std::optional<detail::WriterCounters> counters;
    std::uint64_t fileSize = 0;
    if (const Error opened = impl_->OpenPass(fd, header, counters, fileSize);
        opened != Error::Success)
        return opened;

    EventRecord record;
    FillHeaderEvent(*header, record);
    callback(record);
    // Every record stamped after the start is wanted, also those a pass by position let go of.
    if (impl_->blocks.LetGoOfTaken())
        impl_->blocks.Forget();

    if (!impl_->blocks.Refresh(fd.Get(), *header, fileSize, counters, impl_->closed))
        return Error::Success;
    impl_->Select(fd.Get(), *header, SelectionKey{start.ticks, std::nullopt},
                  [&](std::vector<RecordLocation>& chosen) {
                      impl_->blocks.ForEachBlock([&](const auto& records, bool) {
                          for (const RecordLocation& location : records)
                              if (location.timestamp >= start.ticks)
                                  chosen.push_back(location);
                      });
                  });
    impl_->Deliver(fd.Get(), *header, [&callback](const EventRecord& delivered) {
        callback(delivered);
        return true;
    });
    return Error::Success;
}

Error LogFileReader::Process(const ReadPosition& position,
                             const std::function<void(const PassOutline&)>& outline,
                             const std::function<bool(const EventRecord&)>& callback) {
    const std::lock_guard lock(impl_->passMutex);
    Platform::UniqueFd fd;
    std::optional<FileHeader> header;
    std::optional<detail::WriterCounters> counters;
    std::uint64_t fileSize = 0;
    if (const Error opened = impl_->OpenPass(fd, header, counters, fileSize);
        opened != Error::Success)
        return opened;
    if (!impl_->blocks.Refresh(fd.Get(), *header, fileSize, counters, impl_->closed))
        return Error::Success;

    const bool sameInstance = position.Instance() == header->sessionInstance;
    if (sameInstance)
        impl_->blocks.ForgetTaken([&](std::uint64_t sequence) { return position.Taken(sequence); });
    impl_->Select(fd.Get(), *header,
                  SelectionKey{std::nullopt, sameInstance ? position : ReadPosition()},
                  [&](std::vector<RecordLocation>& chosen) {
                      impl_->ChooseNotTaken(sameInstance ? position : ReadPosition(), chosen);
                  });
    outline(PassOutline{header->sessionInstance, impl_->blocks.LowestSequence()});
    impl_->Deliver(fd.Get(), *header, callback);
    impl_->ReleaseSpareStorage();
    return Error::Success;
}

std::optional<std::uint64_t> LogFileReader::EventsLost() const {
    Platform::UniqueFd fd;
    struct stat status {};
    if (OpenForReading(impl_->path, fd, status) != Error::Success)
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
