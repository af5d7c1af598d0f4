/*
 * Connects a TraceProvider to the trace facility. Registering installs a callback that writes the
 * sessions' level and keywords straight into the provider, and unregistering takes the
 * registration out again. The registration pointer is shared with other threads and changes hands
 * under registrationLock.
 */
#include "utils/etw_provider_helper.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace Utils {

ETWProviderHelper::ETWProviderHelper(TraceProvider& providerValue) : provider(providerValue) {}

ETWProviderHelper::~ETWProviderHelper() {
    if (registered)
        UnRegister();
}

bool ETWProviderHelper::Register() {
    std::printf("ETWProviderHelper::Register\n");
    // Zeroed before the callback exists, so that a level the callback sets is not wiped out here.
    provider.enabledLevel = 0;
    // The callback captures the provider, not this helper, so the provider has to outlive the
    // registration.
    TraceProvider* const target = &provider;
    std::shared_ptr<const Platform::Trace::Provider> registration =
        Platform::Trace::Provider::Register(kTraceProviderGuid, kTraceProviderName,
                                            [target](const Platform::Trace::EnableState& state) {
                                                if (!state.enabled) {
                                                    target->enabledLevel = 0;
                                                    return;
                                                }
                                                target->enabledKeywords = state.matchAnyKeyword;
                                                // Level 0 in enabledLevel means disabled, so an
                                                // enabling session that gives 0 is stored as 255; a
                                                // level of 4 stays 4.
                                                target->enabledLevel =
                                                    state.level == 0 ? 255 : state.level;
                                            });
    if (!registration)
        return false;
    {
        std::lock_guard lock(provider.registrationLock);
        provider.registration = std::move(registration);
    }
    registered = true;
    return true;
}

bool ETWProviderHelper::UnRegister() {
    std::printf("ETWProviderHelper::UnRegister\n");
    std::shared_ptr<const Platform::Trace::Provider> registration;
    {
        std::lock_guard lock(provider.registrationLock);
        // Only the pointer is moved under the lock; the reference is released after it.
        registration = std::move(provider.registration);
    }
    // Unregistering ends the enable callbacks, so the level stays 0 from here on (unless a line
    // being written still holds the registration a moment longer).
    registration.reset();
    provider.enabledLevel = 0;
    registered = false;
    return true;
}

}  // namespace Utils
