#pragma once

#include <string>
#include <string_view>

// Refusals of the activity store whose cause is the store itself (the disk, the file, another
// process's lock), as opposed to refusals of the one event being stored. Plain values and a
// stateless classification; any thread.
namespace NorvakNetworkTrackingService {

// What a statement refused by the store would have reported on its own, kept so that the caller
// can report the fault once and hold its events back for a retry.
struct StoreFault {
    std::wstring eventLogText;  // the event-log entry the row would have had
    std::wstring traceText;     // the trace line it would have had, format applied
    std::wstring reason;        // SQLite's message
    int resultCode = 0;         // SQLite's extended result code

    bool operator==(const StoreFault&) const = default;
};

// The reason given for a call on a connection that is not open.
inline constexpr wchar_t kDatabaseNotOpenReason[] = L"the database is not open";
// The reason given for a statement of a batch that SQLite had already rolled back.
inline constexpr wchar_t kBatchRolledBackReason[] =
    L"the batch was rolled back after an earlier failure";

// True when SQLite's (extended) result code and message say the store refused the statement:
// a full disk, a read-only or moved file, a lock held past the busy time-out, an I/O error, a
// file that is not a database or is damaged, a file that cannot be opened, a permission or
// memory failure, a locking protocol failure, or a missing table (the file was replaced by an
// empty database). Everything else (constraints, mismatches, sizes, ranges) is the event's own.
bool IsStoreFault(int resultCode, std::wstring_view message);

// True when SQLite's result code and message say a table the statement names does not exist.
bool IsMissingTable(int resultCode, std::wstring_view message);

}  // namespace NorvakNetworkTrackingService
