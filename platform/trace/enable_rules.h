#pragma once

#include <cstdint>
#include <vector>

#include "platform/trace/provider.h"
#include "platform/trace/session.h"

// Which sessions take which events: the rules shared by the registered providers' watcher and
// the unregistered writer. Plain functions; any thread.
namespace Platform::Trace::detail {

// The level an enabling session takes: 0 asks for every level (255).
constexpr std::uint8_t EffectiveLevel(std::uint8_t sessionLevel) {
    return sessionLevel == 0 ? 255 : sessionLevel;
}

// True when a session enabling the provider with this entry takes an event of that level and
// keyword. Events of level 0 or keyword 0 pass those tests; otherwise the keyword must share a
// bit with a non-zero matchAnyKeyword and hold every bit of matchAllKeyword.
bool EntryTakes(const EnabledProvider& entry, std::uint8_t level, std::uint64_t keyword);

// The session's entry for the provider; nothing when the session does not enable it.
const EnabledProvider* FindEntry(const SessionInfo& session, const Guid& providerId);

// What all the sessions together ask of the provider: the highest level, matchAnyKeyword the
// union and matchAllKeyword the common bits of the enabling sessions' keywords.
EnableState CombinedEnableState(const Guid& providerId, const std::vector<SessionInfo>& sessions);

}  // namespace Platform::Trace::detail
