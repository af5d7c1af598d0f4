#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/hive.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/key_path.h"
#include "platform/sync/event.h"
#include "platform/sync/inotify_loop.h"
#include "platform/types/error.h"
#include "platform/types/unique_fd.h"

namespace Platform::Registry::detail {

// One armed watch as the watcher sees it. Its owner fills in the first four fields before
// arming and keeps the watch in place until it is disarmed; the rest belongs to the watcher.
struct ArmedWatch {
    HiveLocation location;
    KeyPath path;
    bool subtree = false;
    Event* signal = nullptr;

    int directoryWatch = -1;  // inotify watch of location.directory
    std::string fileName;     // of location.file, as inotify reports it
    KeyState snapshot;        // the key's state when armed
};

// The process-wide change watcher: one inotify descriptor on the registry directories in use
// and one thread that, whenever a hive file is replaced or removed, re-reads that hive and sets
// the event of every watch on it whose key (or subtree) state differs from its snapshot. A
// watch that fires is disarmed: notifications are one-shot. Started on first use; it lives
// while the process or any watch holds it. All members are safe from any thread.
class HiveWatcher {
  public:
    // The running watcher, started when there is none yet (or the last one could not start).
    static std::shared_ptr<HiveWatcher> Instance();

    HiveWatcher();  // use Instance()
    ~HiveWatcher();
    HiveWatcher(const HiveWatcher&) = delete;
    HiveWatcher& operator=(const HiveWatcher&) = delete;

    // Watches the hive's directory, takes the snapshot and arms. FileNotFound when the key is
    // missing; the file system's error when the directory cannot be created or watched.
    Error Arm(ArmedWatch& watch);

    // Once it returns, the watcher no longer touches the watch or its event. Harmless for a
    // watch that has fired or was never armed.
    void Disarm(ArmedWatch& watch);

  private:
    void Run();
    // Rechecks the hives that the events name (every watched hive after lost events).
    void OnEvents(const std::vector<InotifyEvent>& events);
    void Recheck(int directoryWatch, const std::string& fileName);

    Error startError_ = Error::Success;
    Platform::UniqueFd inotify_;
    Event stop_;
    std::mutex mutex_;
    std::vector<ArmedWatch*> watches_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace Platform::Registry::detail
