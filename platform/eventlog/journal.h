#pragma once

#include "platform/eventlog/event_log.h"

namespace Platform::EventLog::detail {

// Sends a copy of the entry to the systemd journal, best effort: only when a journal runs and
// the machine root is "/", so that tests and demos under a root of their own never reach the
// real journal. Failures are ignored. Safe from any thread.
void CopyToJournal(const Entry& entry);

}  // namespace Platform::EventLog::detail
