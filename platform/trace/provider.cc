/*
 * Registers providers and carries their events to the sessions that listen. Register ties a
 * provider to the registry for the sessions directory, which from then on replaces the provider's
 * sinks and version as sessions change. Write goes through a small per-thread cache checked
 * against that version, so it locks only after a change or a cache miss. WriteEvent needs no
 * registration and reads the sessions on each call.
 */
#include "platform/trace/provider.h"

#include <array>

#include "platform/trace/provider_registry.h"
#include "platform/trace/session_sinks.h"
#include "platform/trace/session_store.h"

namespace Platform::Trace {

std::unique_ptr<Provider> Provider::Register(const Guid& providerId, std::string name,
                                             EnableCallback callback) {
    if (providerId.IsZero())
        return nullptr;
    std::shared_ptr<detail::ProviderRegistry> registry = detail::ProviderRegistry::Acquire();
    if (!registry)
        return nullptr;
    auto provider = std::make_unique<Provider>(ConstructionKey{}, providerId, std::move(name),
                                               std::move(callback));
    // Set before Add, so the destructor takes the provider out of the registry again.
    provider->registry_ = std::move(registry);
    provider->registry_->Add(*provider);
    return provider;
}

Provider::Provider(ConstructionKey, const Guid& id, std::string name, EnableCallback callback)
    : id_(id), name_(std::move(name)), callback_(std::move(callback)) {}

// Remove waits for the registry's lock, under which callbacks run, so a callback in progress on
// another thread ends before the members go.
Provider::~Provider() {
    if (registry_)
        registry_->Remove(*this);
}

namespace {

// The sinks this thread last wrote through, for a few providers: a write whose provider's sinks
// have not changed since takes neither the provider's lock nor a reference count.
struct CachedSinks {
    const Provider* provider = nullptr;  // compared only, never followed
    std::uint64_t version = 0;
    std::shared_ptr<const detail::SessionSinks> sinks;
};
constexpr std::size_t kCachedProviders = 4;
thread_local std::array<CachedSinks, kCachedProviders> cachedSinks;
thread_local std::size_t nextCacheSlot = 0;

}  // namespace

Error Provider::Write(const EventDescriptor& descriptor, const EventFields& fields) const {
    const std::uint64_t version = sinksVersion_.load(std::memory_order_acquire);
    CachedSinks* cached = nullptr;
    for (CachedSinks& slot : cachedSinks) {
        if (slot.provider == this) {
            cached = &slot;
            break;
        }
    }
    if (cached == nullptr || cached->version != version) {
        // Slots are reused in turn: with four taken, a fifth provider replaces the first.
        if (cached == nullptr)
            cached = &cachedSinks[nextCacheSlot++ % kCachedProviders];
        // Sinks and version are copied under one lock so that they match; the version read above
        // may already be out of date.
        std::lock_guard lock(sinksMutex_);
        cached->provider = this;
        cached->sinks = sinks_;
        cached->version = sinksVersion_.load(std::memory_order_relaxed);
    }
    // The cache slot's reference keeps the sinks alive during the write, even if the registry
    // replaces them meanwhile.
    const detail::SessionSinks* sinks = cached->sinks.get();
    if (sinks == nullptr)
        return Error::Success;
    return sinks->Write(id_, name_, descriptor, fields);
}

Error WriteEvent(const Guid& providerId, std::string_view providerName,
                 const EventDescriptor& descriptor, const EventFields& fields) {
    // Kept for the process's life, so a program writing many events opens each log file once.
    static detail::WriterCache writers;
    const std::vector<SessionInfo> sessions = detail::ReadSessions(detail::SessionsDirectory());
    writers.Retain(sessions);
    return detail::SessionSinks::For(providerId, sessions, writers)
        .Write(providerId, providerName, descriptor, fields);
}

}  // namespace Platform::Trace
