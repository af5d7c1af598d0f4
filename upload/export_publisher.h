#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "db/activitylogdb.h"
#include "db/export_publication.h"

namespace NorvakNetworkTrackingService {

// Brings export files whose rows have left the database into the file set (see
// db/export_publication.h): one publication right after its transaction, and at every start and
// before every save phase each publication that a crash, a power cut or a failing disk left
// unfinished. A staging file that no record names holds rows that were never deleted, so it is
// removed.
//
// Threads: used on the thread that holds the database lock, which keeps every other user of the
// export files waiting.
class ExportPublisher {
  public:
    ExportPublisher(ActivityLogDB& database, std::int32_t maxFilesToSave)
        : database_(database), maxFilesToSave_(maxFilesToSave) {}

    // Renames the staged file to the target (or, when that slot is taken, to the first free
    // slot of its table), makes the name durable and clears the record. A staged file already
    // gone was renamed before: its name is made durable and the record cleared. False leaves the
    // record for a later completion; a file that cannot take a name is traced and logged.
    bool Complete(const ExportPublication& publication);

    // Completes every recorded publication, then removes the staging files of the five tables
    // that no record names. The tables with a publication still pending, whose next export
    // must wait; nothing, touching no file, when the records cannot be read.
    std::optional<std::set<std::wstring>> CompletePending();

  private:
    // The first free slot of the table's level-0 names beside the target; empty when none.
    std::wstring FreeSlotOfTable(const ExportPublication& publication) const;
    // Removes the staging files of the activity-log directory whose names no record holds.
    void RemoveUnrecordedStagingFiles(const std::set<std::wstring>& recordedNames) const;

    ActivityLogDB& database_;
    const std::int32_t maxFilesToSave_;
};

}  // namespace NorvakNetworkTrackingService
