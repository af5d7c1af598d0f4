/*
 * Turns a log entry into one structured journal record, provided the journal socket exists and the
 * machine root is the real one. The strings are joined into a single message, the source becomes
 * the syslog identifier, and the numbers travel as fields of their own.
 */
#include "platform/eventlog/journal.h"

#include <systemd/sd-journal.h>

#include <system_error>

#include "platform/root/machine_root.h"
#include "platform/types/text.h"

namespace Platform::EventLog::detail {
namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

bool JournalWanted() {
    std::error_code ignored;
    return MachineRoot().lexically_normal() == "/" &&
           std::filesystem::exists(kJournalSocket, ignored);
}

// Syslog priorities: 3 error, 4 warning, 5 notice, 6 informational.
int PriorityOf(EntryType type) {
    switch (type) {
        case EntryType::Error:
            return 3;
        case EntryType::Warning:
            return 4;
        case EntryType::AuditFailure:
            return 5;
        // Success, Information and AuditSuccess end up here, as does a value outside the
        // enumeration.
        default:
            return 6;
    }
}

}  // namespace

void CopyToJournal(const Entry& entry) {
    if (!JournalWanted())
        return;
    std::string message;
    for (std::size_t i = 0; i < entry.strings.size(); ++i) {
        if (i > 0)
            message += ' ';
        message += WideToUtf8Lossy(entry.strings[i]);
    }
    const std::string identifier = WideToUtf8Lossy(entry.source);
    // Texts go in through %s, so a percent sign in them is not read as a format; nullptr ends the
    // argument list.
    sd_journal_send("MESSAGE=%s", message.c_str(), "SYSLOG_IDENTIFIER=%s", identifier.c_str(),
                    "PRIORITY=%d", PriorityOf(entry.type), "EVENT_ID=%u",
                    static_cast<unsigned>(entry.eventId), "EVENT_CATEGORY=%u",
                    static_cast<unsigned>(entry.category), "EVENT_TYPE=%u",
                    static_cast<unsigned>(entry.type), nullptr);
}

}  // namespace Platform::EventLog::detail
