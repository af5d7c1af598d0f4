#pragma once

#include <string>

// An export file on its way into the file set: written and synced under its staging name, its
// rows deleted from the database in the transaction that records it, then renamed to its target
// (or, should that slot be taken meanwhile, to the next free slot of its table) and its record
// cleared. A record outlives a crash, so that whatever survived of the two steps is completed
// at the next start.
namespace NorvakNetworkTrackingService {

struct ExportPublication {
    std::wstring stagingPath;  // the whole, synced export, under its hidden name
    std::wstring targetPath;   // the export name it takes
    std::wstring tableName;    // as in messages, "PowerEvents"

    bool operator==(const ExportPublication&) const = default;
};

// How the transaction that deletes an exported table's rows and records its publication ended.
enum class ExportHandOver {
    Committed,  // rows deleted and publication recorded, both durable
    Refused,    // neither: the rows stay, the staged file belongs to no record
    Undecided,  // the commit failed and SQLite ended the transaction itself: the record, or its
                // absence, tells at the next completion which of the two happened
};

}  // namespace NorvakNetworkTrackingService
