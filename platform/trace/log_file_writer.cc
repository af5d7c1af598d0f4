#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/fs/file_writing.h"
#include "platform/fs/system_calls.h"
#include "platform/trace/flush_ranges.h"
#include "platform/trace/log_file.h"
#include "platform/trace/log_file_handles.h"
#include "platform/trace/log_format.h"
#include "platform/trace/pass_signal.h"
#include "platform/trace/shared_state_lock.h"
#include "platform/types/text.h"
#include "platform/types/unique_fd.h"

namespace Platform::Trace {
namespace {

using detail::FileHeader;
using detail::LogFileMapping;
using detail::SharedState;
using detail::SharedStateLock;

// How long (FileTime ticks of 100 ns) a look at the file's length is trusted by the appends
// after it: a burst of events costs one look per interval, not one system call per event, and a
// shrink must land within this moment after a look to go unseen.
constexpr std::uint64_t kLengthTrustTicks = 20;

Error LastError() {
    return FromErrno(errno);
}

std::optional<std::string> NativePath(const std::wstring& path) {
    auto native = TryWideToUtf8(path);
    if (native && native->find('\0') != std::string::npos)
        return std::nullopt;
    return native;
}

Error InitialiseSharedState(SharedState& state) {
    state.nextBlockSequence = 0;
    state.nextRecordSequence = 0;
    state.reserved = 0;
    state.eventsLost = 0;
    state.blockUsed = 0;
    state.check = detail::StateCheck(state);
    state.blocksStarted = 0;
    state.passMark = 0;
    state.consumersWaiting = 0;
    state.passWake = 0;
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return Error::GenFailure;
    int rc = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (rc == 0)
        rc = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (rc == 0)
        rc = pthread_mutex_init(&state.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return rc == 0 ? Error::Success : FromErrno(rc);
}

// The header a new file of these settings gets; nothing for settings CreateLogFile refuses.
std::optional<FileHeader> HeaderFor(const LogFileSettings& settings) {
    const std::uint32_t blockSize = settings.blockSizeBytes;
    if (blockSize < detail::kMinimumBlockSize || blockSize > detail::kMaximumBlockSize ||
        blockSize % detail::kRecordAlignment != 0 ||
        settings.maximumFileSizeBytes < detail::kHeaderSize + blockSize)
        return std::nullopt;
    FileHeader header;
    header.sessionInstance = settings.sessionInstance;
    header.sessionGuid = settings.sessionGuid;
    header.sessionName = settings.sessionName;
    header.blockSize = blockSize;
    header.blockCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        (settings.maximumFileSizeBytes - detail::kHeaderSize) / blockSize, 0xFFFFFFFFu));
    header.maximumFileSize = settings.maximumFileSizeBytes;
    header.circular = settings.circular;
    header.startTime = CurrentFileTime();
    return header;
}

}  // namespace

Error CreateLogFile(const std::wstring& path, const LogFileSettings& settings) {
    const auto native = NativePath(path);
    if (!native)
        return Error::InvalidName;
    const std::optional<FileHeader> made = HeaderFor(settings);
    if (!made)
        return Error::InvalidParameter;
    const FileHeader& header = *made;

    // Built under a temporary name and renamed over the old file, so no reader or writer ever
    // sees a half-made header.
    std::string temporary = *native + ".XXXXXX";
    Platform::UniqueFd fd(Fs::Calls().mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid())
        return LastError();
    const auto fail = [&temporary](Error error) {
        Fs::Calls().unlink(temporary.c_str());
        return error;
    };
    if (::fchmod(fd.Get(), settings.fileMode & 07777) != 0)
        return fail(LastError());
    if (const Error reserved = Fs::ReserveForMapping(fd.Get(), 0, detail::kHeaderSize);
        reserved != Error::Success)
        return fail(reserved);
    {
        LogFileMapping mapping = LogFileMapping::MapShared(fd.Get(), detail::kHeaderSize);
        if (!mapping.Valid())
            return fail(LastError());
        if (!detail::EncodeFileHeader(header, mapping.Data()))
            return fail(Error::InvalidParameter);
        auto& state = *reinterpret_cast<SharedState*>(mapping.Data() + detail::kSharedStateOffset);
        if (const Error error = InitialiseSharedState(state); error != Error::Success)
            return fail(error);
    }
    // The new header and its name are made durable before anyone writes into the file: after a
    // power cut the old file coming back under the name would be read under the new instance's
    // position, and its events stored a second time.
    if (Fs::Calls().fsync(fd.Get()) != 0)
        return fail(LastError());
    if (Fs::Calls().rename(temporary.c_str(), native->c_str()) != 0)
        return fail(LastError());
    return Fs::SyncDirectory(std::filesystem::path(*native).parent_path());
}

Error ContinueLogFile(const std::wstring& path, const LogFileSettings& settings,
                      std::uint64_t& instance) {
    const std::optional<FileHeader> wanted = HeaderFor(settings);
    if (!wanted)
        return Error::InvalidParameter;
    const auto native = NativePath(path);
    if (!native)
        return Error::InvalidName;
    const Platform::UniqueFd fd(::open(native->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid())
        return LastError();
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0)
        return LastError();
    if (!S_ISREG(status.st_mode))
        return Error::InvalidData;
    const auto found = detail::ReadFileHeader(fd.Get());
    if (!found || found->blockSize != wanted->blockSize ||
        found->blockCount != wanted->blockCount || found->circular != wanted->circular ||
        found->sessionName != wanted->sessionName || found->sessionGuid != wanted->sessionGuid)
        return Error::InvalidData;
    // A lock nobody can take would make every later append fail.
    const LogFileMapping mapping = LogFileMapping::MapShared(fd.Get(), detail::kHeaderSize);
    if (!mapping.Valid())
        return LastError();
    auto& state = *reinterpret_cast<SharedState*>(mapping.Data() + detail::kSharedStateOffset);
    const SharedStateLock lock(state.mutex);
    if (lock.Status() != Error::Success)
        return lock.Status();
    if (!lock.Recovered() && state.check != detail::StateCheck(state))
        return Error::InvalidData;
    instance = found->sessionInstance;
    return Error::Success;
}

struct LogFileWriter::Impl {
    Platform::UniqueFd fd;
    LogFileMapping mapping;  // the header and every block slot, also those not yet in the file
    FileHeader header;

    SharedState& State() const {
        return *reinterpret_cast<SharedState*>(mapping.Data() + detail::kSharedStateOffset);
    }
    std::uint8_t* Block(std::uint64_t slot) const {
        return mapping.Data() + header.BlockOffset(slot);
    }

    // Starts block state.nextBlockSequence in its slot, with storage reserved for it first (a
    // page of the mapping without storage raises SIGBUS when the disk is full). Under the lock.
    // DiskFull when a non-circular file has used every slot or the disk has no room.
    Error StartBlock(SharedState& state) {
        const std::uint64_t sequence = state.nextBlockSequence;
        if (!header.circular && sequence >= header.blockCount)
            return Error::DiskFull;
        const std::uint64_t slot = sequence % header.blockCount;
        if (const Error reserved = Fs::ReserveForMapping(
                fd.Get(), static_cast<off_t>(header.BlockOffset(slot)), header.blockSize);
            reserved != Error::Success)
            return reserved;
        Holds(header.BlockOffset(slot + 1));
        std::uint8_t* block = Block(slot);
        std::memset(block, 0, header.blockSize);
        detail::EncodeBlockHeader(header.sessionInstance, sequence, header.blockSize, block);
        state.nextBlockSequence = sequence + 1;
        state.blockUsed = detail::kBlockHeaderSize;
        Seal(state);
        detail::PublishBlockStarted(state, state.nextBlockSequence, header.blockCount);
        return Error::Success;
    }

    // Whether the block records are appended to is still the one the state names: bytes written
    // over its header would cost every record appended after them. Under the lock.
    bool CurrentBlockIntact(const SharedState& state) {
        const std::uint64_t sequence = state.nextBlockSequence - 1;
        const std::uint64_t slot = sequence % header.blockCount;
        const std::uint8_t* block = Block(slot);
        // The same bytes as at the last check of this block decode the same way.
        if (sequence == checkedSequence &&
            std::memcmp(block, checkedHeader, detail::kBlockHeaderSize) == 0)
            return true;
        const auto found = detail::DecodeBlockHeader(header, slot, block);
        if (!found || *found != sequence)
            return false;
        std::memcpy(checkedHeader, block, detail::kBlockHeaderSize);
        checkedSequence = sequence;
        return true;
    }

    // Stores the check of the counters, and remembers both. Under the lock.
    void Seal(SharedState& state) {
        state.check = detail::StateCheck(state);
        sealed = Counters::Of(state);
    }

    // Whether the counters are as a writer left them. Counters just as this process sealed
    // them need no new check: the check depends on nothing else. Under the lock.
    bool CountersSound(const SharedState& state) const {
        return (sealed && *sealed == Counters::Of(state)) ||
               state.check == detail::StateCheck(state);
    }

    struct Counters {
        std::uint64_t nextBlockSequence;
        std::uint64_t nextRecordSequence;
        std::uint64_t reserved;
        std::uint64_t eventsLost;
        std::uint32_t blockUsed;
        std::uint32_t check;

        static Counters Of(const SharedState& state) {
            return {state.nextBlockSequence, state.nextRecordSequence, state.reserved,
                    state.eventsLost,        state.blockUsed,          state.check};
        }
        bool operator==(const Counters&) const = default;
    };
    // The counters this process last sealed; guarded by the lock.
    std::optional<Counters> sealed;

    // The header of the block last found intact, and its sequence; guarded by the lock.
    std::uint8_t checkedHeader[detail::kBlockHeaderSize] = {};
    std::uint64_t checkedSequence = ~std::uint64_t{0};

    // The file's length now, or nothing when it cannot be read. Another process may shrink the
    // file at any time; a page of the mapping beyond its end raises SIGBUS when touched. Kept
    // for the appends that follow within kLengthTrustTicks. (The descriptor's offset, which
    // lseek moves, is used by nothing else.)
    std::optional<std::uint64_t> LookAtLength(std::uint64_t now) {
        const off_t end = ::lseek(fd.Get(), 0, SEEK_END);
        if (end < 0)
            return std::nullopt;
        const auto length = static_cast<std::uint64_t>(end);
        knownLength.store(length, std::memory_order_relaxed);
        lookedAt.store(now, std::memory_order_release);
        return length;
    }

    // The file's length as this process last saw it, looked at again when that was more than
    // kLengthTrustTicks before `now` (or after it: the clock was set back).
    std::optional<std::uint64_t> RecentLength(std::uint64_t now) {
        const std::uint64_t last = lookedAt.load(std::memory_order_acquire);
        if (now >= last && now - last < kLengthTrustTicks)
            return knownLength.load(std::memory_order_relaxed);
        return LookAtLength(now);
    }

    // After this process added storage up to `end`: the file holds at least that much.
    void Holds(std::uint64_t end) {
        std::uint64_t known = knownLength.load(std::memory_order_relaxed);
        while (known < end &&
               !knownLength.compare_exchange_weak(known, end, std::memory_order_relaxed)) {
        }
    }

    // The last look at the file's length, shared by the process's threads: the length, and when
    // it was taken (the facility's clock, 0 before the first look).
    std::atomic<std::uint64_t> knownLength{0};
    std::atomic<std::uint64_t> lookedAt{0};

    // Whether the state left by the last owner can be trusted to place the next record.
    bool StateSound(const SharedState& state) const {
        return state.nextBlockSequence != 0 && state.blockUsed >= detail::kBlockHeaderSize &&
               state.blockUsed <= header.blockSize &&
               state.blockUsed % detail::kRecordAlignment == 0;
    }
};

LogFileWriter::LogFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogFileWriter::~LogFileWriter() = default;

std::unique_ptr<LogFileWriter> LogFileWriter::Open(const std::wstring& path,
                                                   std::uint64_t sessionInstance) {
    const auto native = NativePath(path);
    if (!native)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->fd = Platform::UniqueFd(::open(native->c_str(), O_RDWR | O_CLOEXEC));
    if (!impl->fd.Valid())
        return nullptr;
    auto header = detail::ReadFileHeader(impl->fd.Get());
    if (!header || header->sessionInstance != sessionInstance)
        return nullptr;
    impl->header = std::move(*header);
    impl->mapping = LogFileMapping::MapShared(impl->fd.Get(),
                                              impl->header.BlockOffset(impl->header.blockCount));
    if (!impl->mapping.Valid())
        return nullptr;
    return std::unique_ptr<LogFileWriter>(new LogFileWriter(std::move(impl)));
}

Error LogFileWriter::Append(const Guid& providerId, std::string_view providerName,
                            const EventDescriptor& descriptor, const EventFields& fields) {
    const auto length = detail::RecordLength(providerName, descriptor, fields);
    if (!length)
        return Error::InvalidParameter;
    const std::size_t space = detail::AlignRecord(*length);
    if (space > impl_->header.blockSize - detail::kBlockHeaderSize)
        return Error::InsufficientBuffer;

    // The header holds the lock: a file shrunk below it is damaged, and touching it would
    // raise SIGBUS. The consumer sees the damage and has the session start the file anew.
    std::uint64_t now = CurrentFileTime().ticks;
    std::optional<std::uint64_t> fileLength = impl_->RecentLength(now);
    if (!fileLength)
        return LastError();
    if (*fileLength < detail::kHeaderSize)
        return Error::InvalidData;
    SharedState& state = impl_->State();
    SharedStateLock lock(state.mutex);
    if (lock.Status() != Error::Success)
        return lock.Status();
    if (lock.Waited())
        now = CurrentFileTime().ticks;
    // Counters written over by something other than a writer are not trusted to place a record:
    // the write fails, and the consumer has the session start the file anew. A writer that died
    // inside the lock may have left them half changed, which a new block repairs.
    if (!lock.Recovered() && !impl_->CountersSound(state))
        return Error::InvalidData;
    // After a crash inside the lock, the current block may be half started; a block the file no
    // longer holds was cut off by a shrink, one whose header was overwritten is damaged: begin a
    // new one.
    const std::uint64_t currentSlot = (state.nextBlockSequence - 1) % impl_->header.blockCount;
    const std::uint64_t currentBlockEnd = impl_->header.BlockOffset(currentSlot + 1);
    // Another writer may have added the block since this process last looked.
    if (*fileLength < currentBlockEnd)
        fileLength = impl_->LookAtLength(now).value_or(0);
    // In this order: the block's header is read only once the file is known to hold it.
    if (lock.Recovered() || !impl_->StateSound(state) || *fileLength < currentBlockEnd ||
        !impl_->CurrentBlockIntact(state) || state.blockUsed + space > impl_->header.blockSize) {
        if (const Error error = impl_->StartBlock(state); error != Error::Success) {
            // The event is lost, and counted; the writer goes on with the next one.
            ++state.eventsLost;
            impl_->Seal(state);
            return error;
        }
    }
    // The clock as this writer read it, also when it was set back: the consumer goes by
    // sequence, so nothing depends on the stamps of a file increasing.
    const FileTime timestamp = descriptor.timestamp.value_or(FileTime{now});
    const std::uint64_t sequence = state.nextRecordSequence++;
    const std::uint64_t slot = (state.nextBlockSequence - 1) % impl_->header.blockCount;
    std::uint8_t* out = impl_->Block(slot) + state.blockUsed;
    // Reserved before it is written: a writer dying mid-record leaves damage, not overlap.
    state.blockUsed += static_cast<std::uint32_t>(space);
    impl_->Seal(state);
    detail::EncodeRecord({providerId, providerName, descriptor, sequence, timestamp}, fields,
                         *length, out);
    return Error::Success;
}

Error LogFileWriter::CountLost(std::uint64_t events) {
    SharedState& state = impl_->State();
    const SharedStateLock lock(state.mutex);
    if (lock.Status() != Error::Success)
        return lock.Status();
    if (!lock.Recovered() && !impl_->CountersSound(state))
        return Error::InvalidData;
    state.eventsLost += events;
    impl_->Seal(state);
    return Error::Success;
}

Error LogFileWriter::CheckSharedState() const {
    const std::optional<std::uint64_t> fileLength = impl_->LookAtLength(CurrentFileTime().ticks);
    if (!fileLength)
        return LastError();
    if (*fileLength < detail::kHeaderSize)
        return Error::InvalidData;
    SharedState& state = impl_->State();
    const int rc = pthread_mutex_trylock(&state.mutex);
    if (rc == EBUSY)
        return Error::Success;  // a writer holds it now, so it works
    if (rc != 0 && rc != EOWNERDEAD)
        return Error::InvalidData;
    if (rc == EOWNERDEAD)
        pthread_mutex_consistent(&state.mutex);
    const bool sound = rc == EOWNERDEAD || state.check == detail::StateCheck(state);
    pthread_mutex_unlock(&state.mutex);
    return sound ? Error::Success : Error::InvalidData;
}

Error LogFileWriter::Flush() {
    struct stat status {};
    if (::fstat(impl_->fd.Get(), &status) != 0)
        return LastError();
    const auto size =
        std::min<std::size_t>(static_cast<std::size_t>(status.st_size), impl_->mapping.Size());
    // The blocks the consumer has not stored, by the writers' count read under their lock;
    // without a sound count, the whole file.
    std::optional<std::uint64_t> nextBlockSequence;
    std::uint32_t storedBelow = 0;
    if (size >= detail::kHeaderSize) {
        SharedState& state = impl_->State();
        {
            SharedStateLock lock(state.mutex);
            if (lock.Status() == Error::Success && !lock.Recovered() && impl_->CountersSound(state))
                nextBlockSequence = state.nextBlockSequence;
        }
        storedBelow = std::atomic_ref<std::uint32_t>(state.storedBelow).load();
    }
    static const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    for (const detail::FileRange& range :
         detail::FlushRanges(impl_->header, nextBlockSequence, storedBelow, size, pageSize)) {
        if (::msync(impl_->mapping.Data() + range.offset, range.length, MS_SYNC) != 0)
            return LastError();
    }
    return Error::Success;
}

}  // namespace Platform::Trace
