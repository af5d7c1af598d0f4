#include "platform/trace/provider.h"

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
    provider->registry_ = std::move(registry);
    provider->registry_->Add(*provider);
    return provider;
}

Provider::Provider(ConstructionKey, const Guid& id, std::string name, EnableCallback callback)
    : id_(id), name_(std::move(name)), callback_(std::move(callback)) {}

Provider::~Provider() {
    if (registry_)
        registry_->Remove(*this);
}

Error Provider::Write(const EventDescriptor& descriptor, const EventFields& fields) const {
    std::shared_ptr<const detail::SessionSinks> sinks;
    {
        std::lock_guard lock(sinksMutex_);
        sinks = sinks_;
    }
    if (!sinks)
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
