// The check a kept log file passes before its writers go on: their counters above every
// sequence already used, as the file's intact records and the consumer's position show them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/trace/log_file.h"
#include "platform/trace/log_file_handles.h"
#include "platform/trace/log_format.h"
#include "platform/trace/read_at.h"
#include "platform/trace/shared_state_lock.h"
#include "platform/types/text.h"
#include "platform/types/unique_fd.h"

namespace Platform::Trace {
namespace {

using detail::FileHeader;

// The highest sequences of the intact blocks of the file's instance and of their intact records.
struct FoundSequences {
    std::optional<std::uint64_t> highestBlock;
    std::optional<std::uint64_t> highestRecord;
};

void Raise(std::optional<std::uint64_t>& highest, std::uint64_t sequence) {
    highest = std::max(highest.value_or(0), sequence);
}

// Reads every slot the file reaches, as a reader would, trusting nothing of the header but its
// geometry and instance.
FoundSequences ScanSequences(int fd, const FileHeader& header, std::uint64_t fileSize) {
    FoundSequences found;
    std::vector<std::uint8_t> block(header.blockSize);
    for (std::uint64_t slot = 0; slot < header.blockCount; ++slot) {
        const std::uint64_t offset = header.BlockOffset(slot);
        if (offset + detail::kBlockHeaderSize > fileSize)
            break;
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(header.blockSize, fileSize - offset));
        const std::size_t read = detail::ReadAt(fd, block.data(), wanted, offset);
        if (read < detail::kBlockHeaderSize)
            break;
        const std::optional<std::uint64_t> sequence =
            detail::DecodeBlockHeader(header, slot, block.data());
        if (!sequence)
            continue;
        Raise(found.highestBlock, *sequence);
        detail::ScanBlock(block.data(), read, detail::kBlockHeaderSize, offset,
                          [&found](const detail::RecordLocation& location) {
                              Raise(found.highestRecord, location.sequence);
                          });
    }
    return found;
}

// The counter moved above `highest` when it is not already; false when nothing is above it.
bool Above(std::optional<std::uint64_t> highest, std::uint64_t& next) {
    if (!highest || *highest < next)
        return true;
    if (*highest == UINT64_MAX)
        return false;
    next = *highest + 1;
    return true;
}

}  // namespace

Error GoOnAboveTaken(const std::wstring& path, std::uint64_t instance, const ReadPosition& taken,
                     SequenceCheck& check) {
    const auto native = TryWideToUtf8(path);
    if (!native || native->find('\0') != std::string::npos)
        return Error::InvalidName;
    const Platform::UniqueFd fd(::open(native->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid())
        return FromErrno(errno);
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0)
        return FromErrno(errno);
    if (!S_ISREG(status.st_mode))
        return Error::InvalidData;
    const std::optional<FileHeader> header = detail::ReadFileHeader(fd.Get());
    if (!header || header->sessionInstance != instance)
        return Error::InvalidData;
    // Scanned before the lock is taken: a record a live writer appends meanwhile has a sequence
    // below the counters as they are once the lock is held, so only records the counters do not
    // account for reach them.
    const FoundSequences found =
        ScanSequences(fd.Get(), *header, static_cast<std::uint64_t>(status.st_size));

    const detail::LogFileMapping mapping =
        detail::LogFileMapping::MapShared(fd.Get(), detail::kHeaderSize);
    if (!mapping.Valid())
        return FromErrno(errno);
    auto& state =
        *reinterpret_cast<detail::SharedState*>(mapping.Data() + detail::kSharedStateOffset);
    const detail::SharedStateLock lock(state.mutex);
    if (lock.Status() != Error::Success)
        return lock.Status();
    if (!lock.Recovered() && state.check != detail::StateCheck(state))
        return Error::InvalidData;

    check = SequenceCheck{};
    check.headerNext = state.nextRecordSequence;
    check.highestRecord = found.highestRecord;
    if (taken.Instance() == instance)
        check.highestTaken = taken.Highest();
    std::uint64_t nextRecord = state.nextRecordSequence;
    std::uint64_t nextBlock = state.nextBlockSequence;
    if (!Above(found.highestRecord, nextRecord) || !Above(check.highestTaken, nextRecord) ||
        !Above(found.highestBlock, nextBlock))
        return Error::InvalidData;
    check.next = nextRecord;
    check.raised = nextRecord != state.nextRecordSequence || nextBlock != state.nextBlockSequence;
    // A writer that died holding the lock may have left the counters half changed: they are
    // sealed again with a new block to come, as the next writer would have done.
    if (!check.raised && !lock.Recovered())
        return Error::Success;
    state.nextRecordSequence = nextRecord;
    state.nextBlockSequence = nextBlock;
    // The current block counts as full, so the next append starts block nextBlock.
    state.blockUsed = nextBlock == 0 ? 0 : header->blockSize;
    state.check = detail::StateCheck(state);
    // The counters reach the disk now: a second power cut must not bring the old ones back.
    if (::msync(mapping.Data(), detail::kHeaderSize, MS_SYNC) != 0)
        return FromErrno(errno);
    return Error::Success;
}

}  // namespace Platform::Trace
