/*
 * Tests one provider entry against an event's level and keyword, and folds the entries several
 * sessions hold for a provider into one state; nothing is kept between calls.
 */
#include "platform/trace/enable_rules.h"

#include <algorithm>

namespace Platform::Trace::detail {

bool EntryTakes(const EnabledProvider& entry, std::uint8_t level, std::uint64_t keyword) {
    if (level > EffectiveLevel(entry.level))
        return false;
    if (keyword == 0)
        return true;
    const bool anyMatches = entry.matchAnyKeyword == 0 || (keyword & entry.matchAnyKeyword) != 0;
    return anyMatches && (keyword & entry.matchAllKeyword) == entry.matchAllKeyword;
}

// The result points into the session's own list, so it lasts only while that list stays unchanged.
const EnabledProvider* FindEntry(const SessionInfo& session, const Guid& providerId) {
    const auto found =
        std::find_if(session.providers.begin(), session.providers.end(),
                     [&](const EnabledProvider& entry) { return entry.providerId == providerId; });
    return found == session.providers.end() ? nullptr : &*found;
}

EnableState CombinedEnableState(const Guid& providerId, const std::vector<SessionInfo>& sessions) {
    EnableState state;
    for (const SessionInfo& session : sessions) {
        const EnabledProvider* entry = FindEntry(session, providerId);
        if (entry == nullptr)
            continue;
        // The first entry found sets this mask and later ones narrow it: 0x3 then 0x6 leaves 0x2.
        // state.enabled tells the cases apart, so it is set last.
        state.matchAllKeyword =
            state.enabled ? state.matchAllKeyword & entry->matchAllKeyword : entry->matchAllKeyword;
        state.matchAnyKeyword |= entry->matchAnyKeyword;
        state.level = std::max(state.level, EffectiveLevel(entry->level));
        state.enabled = true;
    }
    return state;
}

}  // namespace Platform::Trace::detail
