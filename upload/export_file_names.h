#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The names of one table's export files at one retry level: slot 0 is the plain name, slot j
// (1 and up) carries the number j - 1 before the extension, and each retry level adds one
// leading underscore. A file keeps its slot when it moves up a level. An export is written under
// a hidden staging name of its own target before it takes that name. Stateless; any thread.
namespace NorvakNetworkTrackingService {

class ExportFileSlots {
  public:
    // From the path of slot 0, such as ".../_ActivityLog_PowerEvents.csv" at level 1.
    explicit ExportFileSlots(const std::wstring& slotZeroPath);

    // The path of the slot at this level.
    std::wstring SlotPath(std::int32_t slot) const;
    // The path the slot's file takes one level up.
    std::wstring NextLevelPath(std::int32_t slot) const;
    // The first of the first slotCount slots that no file or directory occupies; empty when
    // all are in use.
    std::wstring FirstFreeSlot(std::int32_t slotCount) const;
    // True when the file name (without directory) is the name of a slot at this level.
    bool IsSlotName(const std::wstring& fileName) const;

  private:
    static std::wstring SlotNumber(std::int32_t slot);

    std::wstring directory_;  // with its trailing separator
    std::wstring baseName_;   // without extension
    std::wstring extension_;  // ".csv"
};

// Where the export for the target path is written until it is whole: ".<name>.saving" in the
// same directory, so that a file torn by a crash never carries an export name.
std::wstring ExportStagingPath(const std::wstring& targetPath);
// The target's file name of a staging file name (without directory); nothing for other names.
std::optional<std::wstring> TargetNameOfStaging(const std::wstring& fileName);

}  // namespace NorvakNetworkTrackingService
