/*
 * Turns changes to hive files into one-shot signals for armed watches. Arm watches the hive's
 * directory and records the key's state under mutex_. The thread started by the constructor
 * gathers inotify events into pairs of directory watch and file name, and Recheck then reads each
 * such hive again and signals the watches whose recorded state no longer matches. The list holds
 * plain pointers, so an owner must call Disarm before its ArmedWatch goes away.
 */
#include "platform/registry/hive_watcher.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/sync/inotify_loop.h"

namespace Platform::Registry::detail {
namespace {

// A hive changes by rename (writers, setting aside), by removal, or by an editor writing it in
// place.
constexpr std::uint32_t kDirectoryMask =
    IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_ONLYDIR;

}  // namespace

// A watcher whose constructor failed has no thread, so the next call replaces it and thereby tries
// again. Callers holding the failed one keep it alive through their own pointer.
std::shared_ptr<HiveWatcher> HiveWatcher::Instance() {
    static std::mutex mutex;
    static std::shared_ptr<HiveWatcher> instance;
    std::lock_guard lock(mutex);
    if (!instance || instance->startError_ != Error::Success)
        instance = std::make_shared<HiveWatcher>();
    return instance;
}

HiveWatcher::HiveWatcher() : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!inotify_.Valid()) {
        startError_ = FromErrno(errno);
        return;
    }
    if (!stop_.Valid()) {
        startError_ = Error::OutOfMemory;
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

// The stop event is set first because join waits for the loop to end. When the constructor
// returned early there is no thread to join.
HiveWatcher::~HiveWatcher() {
    stop_.Set();
    if (thread_.joinable())
        thread_.join();
}

Error HiveWatcher::Arm(ArmedWatch& watch) {
    if (startError_ != Error::Success)
        return startError_;
    std::error_code created;
    std::filesystem::create_directories(watch.location.directory, created);
    if (created) {
        SetHiveProblem("the registry directory " + watch.location.directory.string() +
                       " cannot be created: " + created.message());
        return FromErrno(created.value());
    }
    // inotify gives the same descriptor for a directory it already watches, so hives in one
    // directory share this number and are told apart by fileName.
    const int directoryWatch =
        ::inotify_add_watch(inotify_.Get(), watch.location.directory.c_str(), kDirectoryMask);
    if (directoryWatch < 0) {
        // Kept at once, because building the message may overwrite errno.
        const int watchError = errno;
        SetHiveProblem("the registry directory " + watch.location.directory.string() +
                       " cannot be watched: " +
                       std::error_code(watchError, std::generic_category()).message());
        return FromErrno(watchError);
    }

    // The snapshot is taken under the lock and after the directory is watched: a change made
    // after the read raises an event that is compared only once this watch is in the list.
    std::lock_guard lock(mutex_);
    Hive hive;
    if (const Error read = ReadHive(watch.location, hive); read != Error::Success)
        return read;
    const KeyState state = hive.StateOf(watch.path, watch.subtree);
    if (!state.exists)
        return Error::FileNotFound;
    watch.directoryWatch = directoryWatch;
    watch.fileName = watch.location.file.filename().string();
    watch.snapshot = state;
    watches_.push_back(&watch);
    return Error::Success;
}

// Taking the lock waits out a Recheck that is busy signalling.
void HiveWatcher::Disarm(ArmedWatch& watch) {
    std::lock_guard lock(mutex_);
    std::erase(watches_, &watch);
}

void HiveWatcher::Run() {
    RunInotifyLoop(inotify_.Get(), stop_,
                   [this](const std::vector<InotifyEvent>& events) { OnEvents(events); });
}

void HiveWatcher::OnEvents(const std::vector<InotifyEvent>& events) {
    // A set, so several events for one file in a batch cost a single read. Events without a name
    // concern the directory itself and are passed over.
    std::set<std::pair<int, std::string>> changed;
    bool overflowed = false;
    for (const InotifyEvent& event : events) {
        if (event.mask & IN_Q_OVERFLOW)
            overflowed = true;
        else if (!event.name.empty())
            changed.emplace(event.watch, event.name);
    }
    if (overflowed) {
        // Events were lost: look at every hive with an armed watch.
        std::lock_guard lock(mutex_);
        for (const ArmedWatch* watch : watches_)
            changed.emplace(watch->directoryWatch, watch->fileName);
    }
    for (const auto& [directoryWatch, fileName] : changed)
        Recheck(directoryWatch, fileName);
}

void HiveWatcher::Recheck(int directoryWatch, const std::string& fileName) {
    auto watchesThisFile = [&](const ArmedWatch* watch) {
        return watch->directoryWatch == directoryWatch && watch->fileName == fileName;
    };
    HiveLocation location;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(watches_.begin(), watches_.end(), watchesThisFile);
        if (found == watches_.end())
            return;
        // Copied, since the watch may be disarmed and destroyed once the lock is released.
        location = (*found)->location;
    }
    // Read without the lock, so that arming never waits for a hive being parsed here.
    Hive hive;
    // After a failed read the watches stay armed, and a later event checks them again.
    if (ReadHive(location, hive) != Error::Success)
        return;
    std::lock_guard lock(mutex_);
    // The event is set while the lock is held, so Disarm cannot return between the comparison and
    // the Set.
    std::erase_if(watches_, [&](ArmedWatch* watch) {
        if (!watchesThisFile(watch) || hive.StateOf(watch->path, watch->subtree) == watch->snapshot)
            return false;
        watch->signal->Set();
        return true;
    });
}

}  // namespace Platform::Registry::detail
