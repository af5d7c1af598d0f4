#include "platform/registry/hive_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include "platform/eventlog/event_log.h"
#include "platform/fs/file_writing.h"
#include "platform/fs/set_aside.h"
#include "platform/fs/system_calls.h"
#include "platform/registry/hive_format.h"
#include "platform/root/machine_root.h"
#include "platform/types/text.h"
#include "platform/types/unique_fd.h"

namespace Platform::Registry::detail {
namespace {

constexpr mode_t kHiveMode = 0644;

enum class LockState { NotHeld, Held };

thread_local std::string problem;

Error Fail(Error error, std::string text) {
    problem = std::move(text);
    return error;
}

std::string SystemText(int errorNumber) {
    return std::error_code(errorNumber, std::generic_category()).message();
}

// The platform's status numbers carry no errno; these are the ones a hive write meets.
std::string ErrorText(Error error) {
    switch (error) {
        case Error::DiskFull:
            return "the disk is full";
        case Error::AccessDenied:
            return "permission denied";
        case Error::WriteFault:
            return "an input/output error";
        case Error::FileNotFound:
        case Error::PathNotFound:
            return "a directory on its path is missing";
        default:
            return "error " + std::to_string(ToNumber(error));
    }
}

std::string HiveName(const HiveLocation& location) {
    return WideToUtf8Lossy(RootName(location.root)) + " hive " + location.file.string();
}

std::filesystem::path Sibling(const std::filesystem::path& file, std::string_view suffix) {
    std::filesystem::path sibling = file;
    sibling += std::string(suffix);
    return sibling;
}

// Reads the whole file into one buffer. What cannot be a hive is refused before a byte is read,
// and a file that grows while it is read is cut off just past the bound and refused. On failure
// `refusal` says what is wrong ("is a directory", ...), except for a missing file.
Error ReadFileText(const std::filesystem::path& path, std::string& text, std::string& refusal) {
    // Non-blocking, so that a pipe in the hive's place is refused rather than waited on.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        const int openError = errno;
        refusal = "cannot be read: " + SystemText(openError);
        return FromErrno(openError);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        const int statError = errno;
        refusal = "cannot be read: " + SystemText(statError);
        return FromErrno(statError);
    }
    if (S_ISDIR(info.st_mode)) {
        refusal = "is a directory";
        return Error::InvalidData;
    }
    if (!S_ISREG(info.st_mode)) {
        refusal = "is not a regular file";
        return Error::InvalidData;
    }
    const std::string tooLarge = "is larger than " + std::to_string(kMaxHiveBytes >> 20) +
                                 " MB, the most a hive may hold; it is not read";
    if (static_cast<std::uint64_t>(info.st_size) > kMaxHiveBytes) {
        refusal = tooLarge + " (it holds " + std::to_string(info.st_size) + " bytes)";
        return Error::InvalidData;
    }
    text.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() > kMaxHiveBytes) {
                refusal = tooLarge;
                return Error::InvalidData;
            }
            text.resize(std::min<std::size_t>(text.size() * 2, kMaxHiveBytes + 1));
        }
        const ssize_t got = ::read(fd.Get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int readError = errno;
            refusal = "cannot be read: " + SystemText(readError);
            return FromErrno(readError);
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return Error::Success;
}

// Holds the hive's writer lock while it lives.
Error LockHive(const HiveLocation& location, UniqueFd& lock) {
    const std::filesystem::path lockFile = Sibling(location.file, ".lock");
    lock = UniqueFd(::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kHiveMode));
    if (!lock.Valid()) {
        const int openError = errno;
        return Fail(FromErrno(openError),
                    HiveName(location) + " cannot be locked: " + SystemText(openError));
    }
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int lockError = errno;
            return Fail(FromErrno(lockError),
                        HiveName(location) + " cannot be locked: " + SystemText(lockError));
        }
    }
    return Error::Success;
}

// Whether the name is one a writer of the file leaves behind when it dies mid-way: the file's
// name and a dot, then the six characters of a new file's unique name (or "tmp", which earlier
// writers used).
bool IsLeftOverName(const std::string& name, const std::string& fileName) {
    if (!name.starts_with(fileName + "."))
        return false;
    const std::string_view suffix = std::string_view(name).substr(fileName.size() + 1);
    if (suffix == "tmp")
        return true;
    return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0;
           });
}

// Removes the new files of writers that died before their rename. Called under the lock, when
// no writer of this hive is mid-way.
void RemoveLeftOvers(const HiveLocation& location) {
    const std::string hiveName = location.file.filename().string();
    const std::string copyName = location.goodCopy.filename().string();
    std::error_code failed;
    for (std::filesystem::directory_iterator entry(location.directory, failed), end;
         !failed && entry != end; entry.increment(failed)) {
        const std::string name = entry->path().filename().string();
        std::error_code ignored;
        if (IsLeftOverName(name, hiveName) || IsLeftOverName(name, copyName))
            std::filesystem::remove(entry->path(), ignored);
    }
}

mode_t HiveMode(const HiveLocation& location) {
    struct stat info {};
    return ::stat(location.file.c_str(), &info) == 0 ? info.st_mode & 07777 : kHiveMode;
}

// A damaged hive is something an operator must hear of: a line on standard error for whoever
// ran the program, and an entry in the event log for the record.
void Report(const std::string& line) {
    const std::string text = "norvak registry: " + line + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
    if (const auto source = EventLog::Source::Register(kEventSourceName))
        source->Report(EventLog::EntryType::Error, 0, kDamagedHiveEventId, {Utf8ToWideLossy(line)});
}

// The good copy, parsed, with its text; false when there is none that parses.
bool ReadGoodCopy(const HiveLocation& location, Hive& hive, std::string& text) {
    std::string refusal;
    if (ReadFileText(location.goodCopy, text, refusal) != Error::Success || text.empty())
        return false;
    ParseFailure failure;
    return ParseHiveText(text, location.root, hive, failure);
}

// Keeps the damaged hive for inspection under a dated name and puts the good copy in its place.
// The damaged file is linked rather than moved, so that the hive's name always holds a file and
// a reader never sees it missing (and empty) in between.
std::string Restore(const HiveLocation& location, const std::string& goodText) {
    std::string outcome;
    const auto kept = Fs::DamagedFileName(location.file, std::time(nullptr));
    if (!kept)
        outcome = "it could not be kept (no free name)";
    else if (Fs::Calls().link(location.file.c_str(), kept->c_str()) == 0)
        outcome = "kept it as " + kept->string();
    else
        outcome = "it could not be kept (" + SystemText(errno) + ")";
    const Error restored = Fs::ReplaceFile(location.file, goodText, HiveMode(location),
                                           Fs::Durability::FileAndDirectory);
    if (restored != Error::Success)
        return outcome + "; the hive reads as its last good copy " + location.goodCopy.string() +
               ", which could not be put in its place (" + ErrorText(restored) + ")";
    return outcome + " and restored the last good copy from " + location.goodCopy.string();
}

// Moves the damaged hive out of the way, so that it reads as empty from now on.
std::string SetAside(const HiveLocation& location) {
    const auto target = Fs::SetAside(location.file, std::time(nullptr));
    if (!target)
        return "it could not be moved aside (" + SystemText(errno) + ") and reads as empty";
    return "moved it to " + target->string() + ", the hive reads as empty";
}

// A hive that does not parse: the good copy when one parses, an empty hive otherwise.
void Recover(const HiveLocation& location, const ParseFailure& failure, Hive& hive) {
    const std::string damaged = HiveName(location) + " is damaged (" + failure.Describe() + ")";
    std::string goodText;
    Hive good;
    if (ReadGoodCopy(location, good, goodText)) {
        Report(damaged + "; " + Restore(location, goodText));
        hive = std::move(good);
        return;
    }
    Report(damaged + " and no good copy exists; " + SetAside(location));
    hive = Hive();
}

// Parses the hive file; false with the failure when it does not parse. The text lives only
// here, so that a recovery holds no copy of the damaged file.
Error Parse(const HiveLocation& location, Hive& hive, bool& parsed, ParseFailure& failure) {
    std::string text;
    std::string refusal;
    const Error readError = ReadFileText(location.file, text, refusal);
    parsed = true;
    if (readError == Error::FileNotFound || (readError == Error::Success && text.empty())) {
        hive = Hive();
        return Error::Success;
    }
    if (readError != Error::Success)
        return Fail(readError, HiveName(location) + " " + refusal);
    parsed = ParseHiveText(text, location.root, hive, failure);
    return Error::Success;
}

Error Read(const HiveLocation& location, Hive& hive, LockState lockState) {
    UniqueFd lock;
    for (;;) {
        bool parsed = false;
        ParseFailure failure;
        if (const Error error = Parse(location, hive, parsed, failure); error != Error::Success)
            return error;
        if (parsed)
            return Error::Success;
        // Decide under the lock, so that a hive another process has just replaced with a good
        // one is read rather than set aside, and a damaged one is recovered only once.
        if (lockState == LockState::NotHeld && LockHive(location, lock) == Error::Success) {
            lockState = LockState::Held;
            continue;
        }
        ClearHiveProblem();
        Recover(location, failure, hive);
        return Error::Success;
    }
}

}  // namespace

HiveLocation LocateHive(Root root) {
    HiveLocation location;
    location.root = root;
    location.directory = UnderRoot("var/lib/norvak/registry");
    std::string name = WideToUtf8Lossy(RootName(root));
    if (root == Root::CurrentUser)
        name += "." + std::to_string(::getuid());
    location.file = location.directory / (name + ".reg");
    location.goodCopy = Sibling(location.file, ".good");
    return location;
}

Error ReadHive(const HiveLocation& location, Hive& hive) {
    ClearHiveProblem();
    return Read(location, hive, LockState::NotHeld);
}

Error ChangeHive(const HiveLocation& location, const std::function<Error(Hive&)>& change) {
    ClearHiveProblem();
    std::error_code created;
    std::filesystem::create_directories(location.directory, created);
    if (created)
        return Fail(FromErrno(created.value()), "the registry directory " +
                                                    location.directory.string() +
                                                    " cannot be created: " + created.message());
    UniqueFd lock;
    if (const Error locked = LockHive(location, lock); locked != Error::Success)
        return locked;
    RemoveLeftOvers(location);
    Hive hive;
    if (const Error read = Read(location, hive, LockState::Held); read != Error::Success)
        return read;
    if (const Error changed = change(hive); changed != Error::Success)
        return changed;
    if (!hive.Modified())
        return Error::Success;
    const std::string text = FormatHiveText(location.root, hive);
    if (text.size() > kMaxHiveBytes)
        return Fail(Error::DiskFull, HiveName(location) + " would grow larger than " +
                                         std::to_string(kMaxHiveBytes >> 20) +
                                         " MB, the most a hive may hold; the change is not made");
    // The good copy first: a failure of either write then leaves the hive as it was. One sync of
    // the directory makes both new names durable.
    const mode_t mode = HiveMode(location);
    if (const Error copied = Fs::ReplaceFile(location.goodCopy, text, mode, Fs::Durability::File);
        copied != Error::Success)
        return Fail(copied, HiveName(location) + " cannot be changed: its good copy " +
                                location.goodCopy.string() + " could not be written (" +
                                ErrorText(copied) + ")");
    if (const Error written = Fs::ReplaceFile(location.file, text, mode, Fs::Durability::File);
        written != Error::Success)
        return Fail(written,
                    HiveName(location) + " could not be written (" + ErrorText(written) + ")");
    if (const Error synced = Fs::SyncDirectory(location.directory); synced != Error::Success)
        return Fail(synced, HiveName(location) +
                                " was changed, but the change may not survive a crash (" +
                                ErrorText(synced) + ")");
    return Error::Success;
}

void ClearHiveProblem() {
    problem.clear();
}

void SetHiveProblem(std::string text) {
    problem = std::move(text);
}

const std::string& HiveProblem() {
    return problem;
}

}  // namespace Platform::Registry::detail
