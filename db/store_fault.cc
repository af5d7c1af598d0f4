/*
 * Sorts refused statements into failures of the store and failures of the row, by SQLite's code.
 */
#include "db/store_fault.h"

#include <sqlite3.h>

namespace NorvakNetworkTrackingService {

bool IsStoreFault(int resultCode, std::wstring_view message) {
    // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, matches SQLITE_IOERR, 10.
    switch (resultCode & 0xff) {
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_IOERR:
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_NOMEM:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return IsMissingTable(resultCode, message);
    }
}

bool IsMissingTable(int resultCode, std::wstring_view message) {
    // A missing table has no code of its own, so the message decides.
    return resultCode == SQLITE_ERROR && message.starts_with(L"no such table");
}

}  // namespace NorvakNetworkTrackingService
