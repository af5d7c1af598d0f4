#include "utils/reg_monitor.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>

#include "utils/exception.h"

namespace Utils {
namespace {

namespace Registry = Platform::Registry;
using Clock = std::chrono::steady_clock;

// The thread waits this long after Start before it arms the notifications.
constexpr std::int32_t kArmDelayMs = 1000;
// How often an entry whose key cannot be watched for now is tried again.
constexpr auto kRetryInterval = std::chrono::milliseconds(1000);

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
        // Only a name the registry cannot hold makes a key unwatchable for good; any other
        // failure may pass (a hive that cannot be read now), and the thread keeps trying.
        if (Registry::CreateKey(entry.root, entry.keyPath) != Platform::Error::InvalidName)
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

RegMonitor::ArmResult RegMonitor::Arm(RegWatchEntry& entry) {
    // Cleared before arming, so that a notification of this arm is never lost, and one left
    // over from before a Stop never counts.
    entry.event->Reset();
    if (!entry.notification)
        return ArmResult::Never;
    Platform::Error armed = entry.notification->Arm(entry.root, entry.keyPath, true, *entry.event);
    // A key deleted, or gone with its hive, is watched again as the constructor watched it.
    if (armed == Platform::Error::FileNotFound &&
        Registry::CreateKey(entry.root, entry.keyPath) == Platform::Error::Success)
        armed = entry.notification->Arm(entry.root, entry.keyPath, true, *entry.event);
    if (armed == Platform::Error::Success)
        return ArmResult::Armed;
    return armed == Platform::Error::InvalidName ? ArmResult::Never : ArmResult::Retry;
}

bool RegMonitor::BackgroundThreadDoWork() {
    std::vector<const Platform::Event*> waitList{&quitEvent_};
    std::vector<bool> unarmed(entries_.size(), false);
    bool watchable = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        waitList.push_back(entries_[i].event.get());
        const ArmResult result = Arm(entries_[i]);
        unarmed[i] = result == ArmResult::Retry;
        watchable = watchable || result != ArmResult::Never;
    }

    auto nextRetry = Clock::now() + kRetryInterval;
    while (watchable) {
        std::optional<std::chrono::milliseconds> timeout;
        if (std::find(unarmed.begin(), unarmed.end(), true) != unarmed.end())
            timeout = std::max(
                std::chrono::milliseconds(0),
                std::chrono::duration_cast<std::chrono::milliseconds>(nextRetry - Clock::now()));
        const Platform::WaitResult woken =
            Platform::WaitForAny(waitList.data(), waitList.size(), timeout);
        if (woken.status == Platform::WaitStatus::Failed ||
            (woken.status == Platform::WaitStatus::Signalled && woken.index == 0))
            break;
        if (woken.status == Platform::WaitStatus::Signalled) {
            const std::size_t index = woken.index - 1;
            // Re-armed before the value is read: a change made while the callback runs fires
            // again instead of going unseen until the next change.
            unarmed[index] = Arm(entries_[index]) != ArmResult::Armed;
            OnEntrySignalled(static_cast<std::int32_t>(index));
        }
        if (Clock::now() < nextRetry)
            continue;
        nextRetry = Clock::now() + kRetryInterval;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!unarmed[i] || Arm(entries_[i]) != ArmResult::Armed)
                continue;
            // The value may have changed while nothing watched it.
            unarmed[i] = false;
            OnEntrySignalled(static_cast<std::int32_t>(i));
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
