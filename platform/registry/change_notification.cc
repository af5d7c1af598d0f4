/*
 * Ties one key watch at a time to the HiveWatcher instance. Arm describes the watch and hands it
 * over, and watch_ takes it only after the watcher accepted it, so Disarm and the destructor undo
 * nothing that was never armed.
 */
#include <memory>

#include "platform/registry/hive_store.h"
#include "platform/registry/hive_watcher.h"
#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

namespace Platform::Registry {

struct ChangeNotification::Watch {
    std::shared_ptr<detail::HiveWatcher> watcher;
    detail::ArmedWatch armed;
};

ChangeNotification::ChangeNotification() = default;

ChangeNotification::~ChangeNotification() {
    Disarm();
}

Error ChangeNotification::Arm(Root root, std::wstring_view path, bool watchSubtree, Event& signal) {
    // The previous watch ends first, even if this call then fails, so a failed Arm leaves nothing
    // armed.
    Disarm();
    detail::ClearHiveProblem();
    auto keyPath = detail::ParseKeyPath(path);
    if (!keyPath)
        return Error::InvalidName;
    auto watch = std::make_shared<Watch>();
    watch->watcher = detail::HiveWatcher::Instance();
    watch->armed.location = detail::LocateHive(root);
    watch->armed.path = std::move(*keyPath);
    watch->armed.subtree = watchSubtree;
    // Only the address is kept, so the event must outlive the watch.
    watch->armed.signal = &signal;
    if (const Error armed = watch->watcher->Arm(watch->armed); armed != Error::Success)
        return armed;
    watch_ = std::move(watch);
    return Error::Success;
}

void ChangeNotification::Disarm() {
    if (!watch_)
        return;
    watch_->watcher->Disarm(watch_->armed);
    watch_.reset();
}

}  // namespace Platform::Registry
