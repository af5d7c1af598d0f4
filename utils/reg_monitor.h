#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/sync/event.h"
#include "utils/bg_thread_worker.h"
#include "utils/registry.h"

namespace Utils {

// One registry value watched by a RegMonitor. Callers fill in the first five fields; the
// monitor sets the other three itself when it is constructed, whatever the caller left there.
// Copies share the notification and the event. The monitor's fields are brace-initialised, so
// that callers may list only the first five.
struct RegWatchEntry {
    RegistryRoot root = RegistryRoot::LocalMachine;
    std::wstring keyPath;
    // Empty: every change under the key (values or subkeys) calls the callback.
    std::wstring valueName;
    // Called with the id on the monitor's thread; may be empty.
    std::function<void(std::uint32_t)> callback;
    std::int32_t id = 0;

    // Set by the key's notification. Declared before the notification, so that the
    // notification is disarmed before the event it signals goes away.
    std::shared_ptr<Platform::Event> event{};
    // Watches the key and its subtree; null when the key path can never be watched (a name the
    // registry cannot hold), and the entry then never fires.
    std::shared_ptr<Platform::Registry::ChangeNotification> notification{};
    // The value's raw data as last seen; empty when it was missing or unreadable.
    std::vector<std::uint8_t> snapshot{};
};

// Watches a fixed list of registry values and calls an entry's callback whenever its value's
// data change (for an entry without a value name: at every change under its key). The worker
// thread waits one second after Start, arms a change notification on every entry's key and
// subtree, and then sleeps in one wait on all of them and the quit event. A change made before
// the first arm is reported at the next change of the same key, by comparison with the
// snapshot taken at construction; snapshots survive Stop and Start.
//
// Watching outlives the key: a watched key that is deleted, or whose hive vanishes, is created
// again and watched anew, and one whose hive cannot be read for now (a directory in its place,
// say) is retried every second until it can. An entry that is armed again after such a gap is
// checked at once, so a change made while it was unwatched is reported then.
//
// Threads: Start and Stop are called from the owner's thread, one at a time, never from a
// callback. Callbacks run on the monitor's thread, one at a time, in the order the wait reports
// the entries; a callback that blocks delays every later report, and one that throws ends the
// process. The entries never change after construction; the snapshots are touched only by the
// monitor's thread.
class RegMonitor : public BGThreadWorker {
  public:
    // Creates every entry's event, creates the watched keys that are missing and reads the
    // snapshots of the entries with a value name. A key that cannot be created does not fail
    // the construction. Throws Utils::Exception ("Event Creation Failed in RegMonitor
    // constructor") when an event cannot be created.
    explicit RegMonitor(const std::vector<RegWatchEntry>& entries);
    // Stops as Stop does; the keys' notifications go with the entries.
    ~RegMonitor() override;

    // Clears the quit event, then starts the worker thread and returns once it runs.
    void Start();
    // Sets the quit event, then stops the worker thread and waits for it to end.
    void Stop();

  protected:
    // Arms every entry and reports their changes until the quit event is set, the wait fails or
    // no entry can ever be armed. Always false: the thread ends with it.
    bool BackgroundThreadDoWork() override;

  private:
    enum class ArmResult { Armed, Retry, Never };

    // Clears the entry's event and arms its notification, creating the key when it is missing.
    static ArmResult Arm(RegWatchEntry& entry);
    // Compares the entry's value with its snapshot and calls the callback on a change (always,
    // for an entry without a value name). An index out of range does nothing.
    void OnEntrySignalled(std::int32_t index);

    Platform::Event quitEvent_;
    std::vector<RegWatchEntry> entries_;
};

}  // namespace Utils
