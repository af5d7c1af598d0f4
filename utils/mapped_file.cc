#include "utils/mapped_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <limits>

#include "platform/fs/file_writing.h"
#include "platform/fs/system_calls.h"
#include "utils/paths.h"

namespace Utils {
namespace {

constexpr mode_t kCreateMode = 0600;  // exports hold the machine's identity and activity
constexpr std::uint64_t kNoFileSize = 4294967295;

std::optional<std::uint64_t> FileSize(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

void MappedFile::Open(const std::wstring& path, bool readOnly, bool openExisting,
                      std::uint64_t mappingSize) {
    Close();
    path_ = ExpandPath(path);
    readOnly_ = readOnly;
    const auto native = ToFileSystemPath(path_);
    if (!native)
        return;

    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are accepted below.
    const int flags =
        O_CLOEXEC | O_NONBLOCK | (readOnly ? O_RDONLY : O_RDWR) | (openExisting ? 0 : O_CREAT);
    Platform::UniqueFd file(Platform::Fs::Calls().open(native->c_str(), flags, kCreateMode));
    if (!file.Valid())
        return;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if (::flock(file.Get(), (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
        return;
    // A replaced file is emptied only now that nobody else holds it.
    if (!openExisting && !readOnly && Platform::Fs::Calls().ftruncate(file.Get(), 0) != 0)
        return;
    file_ = std::move(file);

    const auto fileSize = FileSize(file_.Get());
    if (!fileSize)
        return;
    const std::uint64_t length = mappingSize == 0 ? *fileSize : mappingSize;
    if (length == 0 || length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return;
    }
    // Beyond the end of the file a mapping has no pages; only a writer may extend it.
    if (readOnly && length > *fileSize)
        return;
    // A writer reserves every block of the view now, also within the file (an existing file may
    // be sparse), so a full disk fails the open here instead of raising SIGBUS when the view is
    // written.
    if (!readOnly && Platform::Fs::ReserveForMapping(file_.Get(), 0, static_cast<off_t>(length)) !=
                         Platform::Error::Success)
        return;
    const int protection = readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    void* view = ::mmap(nullptr, length, protection, MAP_SHARED, file_.Get(), 0);
    if (view == MAP_FAILED)
        return;
    view_ = static_cast<std::uint8_t*>(view);
    viewSize_ = length;
}

bool MappedFile::Flush() {
    if (view_ == nullptr || readOnly_)
        return true;
    return ::msync(view_, viewSize_, MS_SYNC) == 0;
}

void MappedFile::Close() {
    if (view_ != nullptr) {
        Flush();
        ::munmap(view_, viewSize_);
    }
    view_ = nullptr;
    viewSize_ = 0;
    file_.Close();
    path_.clear();
}

std::uint64_t MappedFile::Size() const {
    if (!file_.Valid())
        return kNoFileSize;
    return FileSize(file_.Get()).value_or(kNoFileSize);
}

}  // namespace Utils
