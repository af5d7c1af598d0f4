#include "utils/reg_monitor.h"

#include <cstddef>

#include "utils/exception.h"

namespace Utils {
namespace {

namespace Registry = Platform::Registry;

// The thread waits this long after Start before it arms the notifications.
constexpr std::int32_t kArmDelayMs = 1000;

}  // namespace

RegMonitor::RegMonitor(const std::vector<RegWatchEntry>& entries)
    : BGThreadWorker(kArmDelayMs), entries_(entries) {
    bool eventsCreated = true;
    for (RegWatchEntry& entry : entries_) {
        entry.notification.reset();
        entry.snapshot.clear();
        entry.event = std::make_shared<Platform::Event>(false);
        if (!entry.event->Valid()) {
            eventsCreated = false;
            break;
        }
        if (Registry::CreateKey(entry.root, entry.keyPath) == Platform::Error::Success)
            entry.notification = std::make_shared<Registry::ChangeNotification>();
        if (!entry.valueName.empty())
            ReadRegistryBinary(entry.root, entry.keyPath, entry.valueName, entry.snapshot);
    }
    if (!quitEvent_.Valid() || !eventsCreated)
        throw Exception(L"Event Creation Failed in RegMonitor constructor");
}

RegMonitor::~RegMonitor() {
    Stop();
}

void RegMonitor::Start() {
    quitEvent_.Reset();
    BGThreadWorker::Start(true);
}

void RegMonitor::Stop() {
    quitEvent_.Set();
    BGThreadWorker::Stop();
}

bool RegMonitor::Arm(RegWatchEntry& entry) {
    // Cleared before arming, so that a notification of this arm is never lost, and one left
    // over from before a Stop never counts.
    entry.event->Reset();
    return entry.notification && entry.notification->Arm(entry.root, entry.keyPath, true,
                                                         *entry.event) == Platform::Error::Success;
}

bool RegMonitor::BackgroundThreadDoWork() {
    std::vector<const Platform::Event*> waitList{&quitEvent_};
    std::size_t armed = 0;
    for (RegWatchEntry& entry : entries_) {
        waitList.push_back(entry.event.get());
        if (Arm(entry))
            ++armed;
    }

    if (armed > 0) {
        for (;;) {
            const Platform::WaitResult woken =
                Platform::WaitForAny(waitList.data(), waitList.size());
            if (woken.status != Platform::WaitStatus::Signalled || woken.index == 0)
                break;
            const std::size_t index = woken.index - 1;
            // Re-armed before the value is read: a change made while the callback runs fires
            // again instead of going unseen until the next change.
            const bool rearmed = Arm(entries_[index]);
            OnEntrySignalled(static_cast<std::int32_t>(index));
            if (!rearmed)
                break;
        }
    }

    // A stopped monitor leaves no watch behind.
    for (RegWatchEntry& entry : entries_) {
        if (entry.notification)
            entry.notification->Disarm();
    }
    return false;
}

void RegMonitor::OnEntrySignalled(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size())
        return;
    RegWatchEntry& entry = entries_[static_cast<std::size_t>(index)];
    if (!entry.valueName.empty()) {
        // A deleted value reads as empty data, so its deletion and its creation both count.
        std::vector<std::uint8_t> current;
        ReadRegistryBinary(entry.root, entry.keyPath, entry.valueName, current);
        if (current == entry.snapshot)
            return;
        entry.snapshot = std::move(current);
    }
    if (entry.callback)
        entry.callback(static_cast<std::uint32_t>(entry.id));
}

}  // namespace Utils
