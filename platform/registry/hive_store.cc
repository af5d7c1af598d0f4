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
#include "platform/registry/hive_file_text.h"
#include "platform/registry/hive_format.h"
#include "platform/root/machine_root.h"
#include "platform/types/text.h"
#include "platform/types/unique_fd.h"

namespace Platform::Registry::detail {
namespace {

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

// Holds the hive's writer lock while it lives.
Error LockHive(const HiveLocation& location, UniqueFd& lock) {
    const std::filesystem::path lockFile = Sibling(location.file, ".lock");
    lock = UniqueFd(::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kHiveFileMode));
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

// A damaged hive is something an operator must hear of: a line on standard error for whoever
// ran the program, and an entry in the event log for the record.
void Report(const std::string& line) {
    const std::string text = "norvak registry: " + line + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
    if (const auto source = EventLog::Source::Register(kEventSourceName))
        source->Report(EventLog::EntryType::Error, 0, kDamagedHiveEventId, {Utf8ToWideLossy(line)});
}

// Whether a hive holds anything at all.
bool HoldsKeys(const Hive& hive) {
    return !hive.RootKey().subkeys.empty() || !hive.RootKey().values.empty();
}

// The good copy as a restore would take it.
struct GoodCopy {
    bool found = false;   // something other than white space is at its name
    bool intact = false;  // which reads as a hive (and matches its check line when it has one)
    Hive hive;
    std::string text;
};

GoodCopy ReadGoodCopy(const HiveLocation& location) {
    GoodCopy good;
    FileText file = ReadFileText(location.goodCopy);
    good.found = file.error != Error::FileNotFound &&
                 !(file.error == Error::Success &&
                   file.text.find_first_not_of(" \t\r\n") == std::string::npos);
    if (!good.found || file.error != Error::Success)
        return good;
    HiveCheck check = HiveCheck::Absent;
    ParseFailure failure;
    good.intact = ParseHiveText(file.text, location.root, good.hive, check, failure);
    if (good.intact)
        good.text = std::move(file.text);
    return good;
}

// Whether an empty hive stands for a loss: its good copy holds keys, or is damaged itself.
bool LostKeys(const GoodCopy& good) {
    return good.intact ? HoldsKeys(good.hive) : good.found;
}

// Keeps the damaged hive for inspection under a dated name and puts the good copy in its place.
// The damaged file is linked rather than moved, so that the hive's name always holds a file and
// a reader never sees it missing (and empty) in between.
std::string Restore(const HiveLocation& location, const std::string& goodText) {
    std::string outcome;
    const auto kept = Fs::DamagedFileName(location.file, std::time(nullptr));
    if (!kept) {
        outcome = "it could not be kept (no free name)";
    } else if (Fs::Calls().link(location.file.c_str(), kept->c_str()) == 0) {
        Tighten(*kept);
        outcome = "kept it as " + kept->string();
    } else {
        outcome = "it could not be kept (" + SystemText(errno) + ")";
    }
    const Error restored =
        Fs::ReplaceFile(location.file, goodText, kHiveFileMode, Fs::Durability::FileAndDirectory);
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
    Tighten(*target);
    return "moved it to " + target->string() + ", the hive reads as empty";
}

// What a read of the hive file found.
struct Finding {
    enum class Kind {
        Sound,    // the hive holds the file's keys (none for a missing file)
        Damaged,  // not to be read: it does not parse, fails its check line or is too large
        // Nothing: an empty file, or one with no key and no check line. A cut can leave that of
        // any hive, so it is damaged when its good copy holds keys (or is damaged itself); the
        // hive is empty otherwise.
        Empty,
    };
    Kind kind = Kind::Sound;
    std::string damage;  // what is wrong, for the report
};

// A hive found damaged: the good copy when one reads as intact, an empty hive otherwise. An
// empty hive that lost nothing is simply empty.
void Recover(const HiveLocation& location, const Finding& finding, Hive& hive) {
    GoodCopy good = ReadGoodCopy(location);
    hive = Hive();
    if (finding.kind == Finding::Kind::Empty && !LostKeys(good))
        return;
    const std::string damaged = HiveName(location) + " is damaged (" + finding.damage + ")";
    if (good.intact) {
        Report(damaged + "; " + Restore(location, good.text));
        hive = std::move(good.hive);
        return;
    }
    Report(damaged + " and no good copy exists; " + SetAside(location));
}

// Reads and parses the hive file. The text lives only here, so that a recovery holds no copy of
// the damaged file.
Error Inspect(const HiveLocation& location, Hive& hive, Finding& finding) {
    const FileText file = ReadFileText(location.file);
    hive = Hive();
    finding = {};
    if (file.looseMode) {
        Tighten(location.file);
        Tighten(location.goodCopy);
    }
    if (file.error == Error::FileNotFound)
        return Error::Success;
    if (file.tooLarge) {
        finding = {Finding::Kind::Damaged, "it " + file.refusal};
        return Error::Success;
    }
    if (file.error != Error::Success)
        return Fail(file.error, HiveName(location) + " " + file.refusal);
    if (file.text.find_first_not_of(" \t\r\n") == std::string::npos) {
        finding = {Finding::Kind::Empty, "it is empty"};
        return Error::Success;
    }
    HiveCheck check = HiveCheck::Absent;
    ParseFailure failure;
    if (!ParseHiveText(file.text, location.root, hive, check, failure))
        finding = {Finding::Kind::Damaged, failure.Describe()};
    else if (check == HiveCheck::Absent && !HoldsKeys(hive))
        finding = {Finding::Kind::Empty, "it holds no key and no check line"};
    return Error::Success;
}

Error Read(const HiveLocation& location, Hive& hive, LockState lockState) {
    UniqueFd lock;
    for (;;) {
        Finding finding;
        if (const Error error = Inspect(location, hive, finding); error != Error::Success)
            return error;
        if (finding.kind == Finding::Kind::Sound)
            return Error::Success;
        // An empty hive that lost nothing is no damage; seen without the lock, so that reads of
        // an empty machine's hive take none.
        if (finding.kind == Finding::Kind::Empty && !LostKeys(ReadGoodCopy(location)))
            return Error::Success;
        // Decide under the lock, so that a hive another process has just replaced with a good
        // one is read rather than set aside, and a damaged one is recovered only once.
        if (lockState == LockState::NotHeld && LockHive(location, lock) == Error::Success) {
            lockState = LockState::Held;
            continue;
        }
        ClearHiveProblem();
        Recover(location, finding, hive);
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
    // The good copy first, with its name on the disk before the hive is replaced: a failure of
    // either write then leaves the hive as it was, and after a crash the good copy is never older
    // than the hive. It is written only from a hive read as intact (or restored) and changed here.
    if (const Error copied = Fs::ReplaceFile(location.goodCopy, text, kHiveFileMode,
                                             Fs::Durability::FileAndDirectory);
        copied != Error::Success)
        return Fail(copied, HiveName(location) + " cannot be changed: its good copy " +
                                location.goodCopy.string() + " could not be written (" +
                                ErrorText(copied) + ")");
    if (const Error written =
            Fs::ReplaceFile(location.file, text, kHiveFileMode, Fs::Durability::File);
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
