#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/trace/provider.h"
#include "platform/trace/session.h"
#include "platform/trace/session_watcher.h"
#include "platform/trace/writer_cache.h"

namespace Platform::Trace::detail {

// The registered providers of one sessions directory and the watcher that keeps their enable
// state current: on every change it re-reads the descriptors, hands each provider the sinks of
// the sessions that enable it, stores its enabled level and calls its callback when the state
// changed. One registry per directory lives while any provider holds it; the directory is the
// machine root's at the first registration, so a provider keeps following that root even if
// NORVAK_ROOT changes later. Thread-safe; refreshes, additions and removals are serialised, and
// callbacks run inside them.
class ProviderRegistry {
  public:
    // The registry of the current machine root's sessions directory, created (with the
    // directory when missing) if none is alive; nothing when the directory cannot be created or
    // watched.
    static std::shared_ptr<ProviderRegistry> Acquire();

    explicit ProviderRegistry(std::filesystem::path directory);  // use Acquire
    ~ProviderRegistry();
    ProviderRegistry(const ProviderRegistry&) = delete;
    ProviderRegistry& operator=(const ProviderRegistry&) = delete;

    // Brings the provider up to date at once (its callback runs here when a session enables it)
    // and keeps it so until Remove.
    void Add(Provider& provider);
    // Once it returns, the registry no longer touches the provider.
    void Remove(Provider& provider);

  private:
    struct Registered {
        Provider* provider;
        EnableState state;  // as last reported to its callback
    };

    Error StartWatching();
    void Refresh();
    void Update(Registered& registered, const std::vector<SessionInfo>& sessions);

    const std::filesystem::path directory_;
    std::mutex mutex_;
    std::vector<Registered> registered_;  // guarded by mutex_
    WriterCache writers_;
    std::unique_ptr<SessionWatcher> watcher_;  // last: stopped before the rest goes
};

}  // namespace Platform::Trace::detail
