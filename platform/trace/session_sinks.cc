/*
 * Pairs one provider with the sessions that enable it and fans each event out to their log files.
 * For takes a snapshot of matching entries and shared writers; Write then filters by level and
 * keyword without looking at the sessions again.
 */
#include "platform/trace/session_sinks.h"

#include "platform/trace/enable_rules.h"

namespace Platform::Trace::detail {

SessionSinks SessionSinks::For(const Guid& providerId, const std::vector<SessionInfo>& sessions,
                               WriterCache& writers) {
    SessionSinks result;
    for (const SessionInfo& session : sessions) {
        const EnabledProvider* entry = FindEntry(session, providerId);
        if (entry == nullptr)
            continue;
        // A session without a writer is left out here, because Write dereferences the writer of
        // each sink unchecked.
        if (std::shared_ptr<LogFileWriter> writer = writers.Get(session))
            result.sinks.push_back({*entry, std::move(writer)});
    }
    return result;
}

Error SessionSinks::Write(const Guid& providerId, std::string_view providerName,
                          const EventDescriptor& descriptor, const EventFields& fields) const {
    Error first = Error::Success;
    for (const SessionSink& sink : sinks) {
        if (!EntryTakes(sink.entry, descriptor.level, descriptor.keyword))
            continue;
        const Error appended = sink.writer->Append(providerId, providerName, descriptor, fields);
        if (first == Error::Success)
            first = appended;
    }
    return first;
}

}  // namespace Platform::Trace::detail
