#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/trace/log_file.h"
#include "platform/trace/provider.h"
#include "platform/trace/session.h"
#include "platform/trace/writer_cache.h"

namespace Platform::Trace::detail {

// One session that enables a provider: its entry and its open log file.
struct SessionSink {
    EnabledProvider entry;
    std::shared_ptr<LogFileWriter> writer;
};

// Every session that enables one provider, as of the last look at the descriptors. Immutable
// once built, so any number of threads may write through it at once.
struct SessionSinks {
    std::vector<SessionSink> sinks;

    // The sinks of the sessions that enable the provider and whose log file can be opened.
    static SessionSinks For(const Guid& providerId, const std::vector<SessionInfo>& sessions,
                            WriterCache& writers);

    // Appends the event to every sink that takes its level and keyword. Success when none
    // does; otherwise the first failure, after every sink has had its try.
    Error Write(const Guid& providerId, std::string_view providerName,
                const EventDescriptor& descriptor, const EventFields& fields) const;
};

}  // namespace Platform::Trace::detail
