/*
 * Keeps the providers registered for one sessions directory in step with the sessions found there.
 * Acquire shares one registry per directory; its watcher calls Refresh, which reads the sessions
 * and passes them to Update for each provider, as Add does for a new one. Update installs new
 * sinks, then the enabled level, then reports a changed state. Add, Remove and Refresh all hold
 * mutex_, so callbacks run under it.
 */
#include "platform/trace/provider_registry.h"

#include <atomic>
#include <map>

#include "platform/trace/enable_rules.h"
#include "platform/trace/session_sinks.h"
#include "platform/trace/session_store.h"

namespace Platform::Trace::detail {

std::shared_ptr<ProviderRegistry> ProviderRegistry::Acquire() {
    static std::mutex mutex;
    // Weak references: the providers own the registry, and it ends with the last of them.
    static std::map<std::filesystem::path, std::weak_ptr<ProviderRegistry>> registries;
    const std::filesystem::path directory = SessionsDirectory();
    std::lock_guard lock(mutex);
    std::erase_if(registries, [](const auto& entry) { return entry.second.expired(); });
    if (const auto found = registries.find(directory); found != registries.end()) {
        // Can still fail after the sweep above, if the last provider lets go in between; a new
        // registry is then started.
        if (std::shared_ptr<ProviderRegistry> registry = found->second.lock())
            return registry;
    }
    if (EnsureSessionsDirectory(directory) != Error::Success)
        return nullptr;
    auto registry = std::make_shared<ProviderRegistry>(directory);
    if (registry->StartWatching() != Error::Success)
        return nullptr;
    // Stored only once the watch runs, so a failed start is tried afresh by the next call. The
    // lock held throughout keeps two threads from starting two.
    registries[directory] = registry;
    return registry;
}

ProviderRegistry::ProviderRegistry(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

ProviderRegistry::~ProviderRegistry() {
    // The watcher's thread uses everything else; it goes first.
    watcher_.reset();
}

Error ProviderRegistry::StartWatching() {
    Error error = Error::Success;
    watcher_ = SessionWatcher::Start(
        directory_, [this] { Refresh(); }, error);
    return error;
}

void ProviderRegistry::Add(Provider& provider) {
    std::lock_guard lock(mutex_);
    // Read after the watch is in place, so no change between this read and the next refresh
    // goes unseen.
    registered_.push_back({&provider, EnableState{}});
    Update(registered_.back(), ReadSessions(directory_));
}

// Waits for a Refresh in progress, after which no update can reach the provider through its raw
// pointer.
void ProviderRegistry::Remove(Provider& provider) {
    std::lock_guard lock(mutex_);
    std::erase_if(registered_,
                  [&](const Registered& registered) { return registered.provider == &provider; });
}

void ProviderRegistry::Refresh() {
    std::lock_guard lock(mutex_);
    // Read under the lock, so an older list cannot overwrite what a newer one has set.
    const std::vector<SessionInfo> sessions = ReadSessions(directory_);
    for (Registered& registered : registered_)
        Update(registered, sessions);
    writers_.Retain(sessions);
}

void ProviderRegistry::Update(Registered& registered, const std::vector<SessionInfo>& sessions) {
    Provider& provider = *registered.provider;
    const EnableState state = CombinedEnableState(provider.id_, sessions);
    std::shared_ptr<const SessionSinks> sinks;
    // Built before sinksMutex_ is taken, to hold up writing threads only for the swap. When
    // disabled the pointer stays null, and Write returns Success without writing.
    if (state.enabled)
        sinks = std::make_shared<const SessionSinks>(
            SessionSinks::For(provider.id_, sessions, writers_));
    {
        // Every sinks of every provider gets a number of its own, so that a writing thread can
        // tell its reference is still current (see Provider::Write).
        static std::atomic<std::uint64_t> lastVersion{0};
        std::lock_guard sinksLock(provider.sinksMutex_);
        provider.sinks_ = std::move(sinks);
        // The first number handed out is 1, which leaves 0 to providers not yet updated. The
        // release pairs with the acquire load in Write.
        provider.sinksVersion_.store(lastVersion.fetch_add(1, std::memory_order_relaxed) + 1,
                                     std::memory_order_release);
    }
    provider.enabledLevel_.store(state.enabled ? state.level : 0, std::memory_order_relaxed);
    // Sinks are replaced even when the combined state is equal, since the sessions behind it may
    // differ; only the callback is skipped.
    if (state == registered.state)
        return;
    registered.state = state;
    if (provider.callback_)
        provider.callback_(state);
}

}  // namespace Platform::Trace::detail
