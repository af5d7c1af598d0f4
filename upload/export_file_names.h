#pragma once

#include <cstdint>
#include <string>

// The names of one table's export files at one retry level: slot 0 is the plain name, slot j
// (1 and up) carries the number j - 1 before the extension, and each retry level adds one
// leading underscore. A file keeps its slot when it moves up a level. Stateless; any thread.
namespace NorvakNetworkTrackingService {

class ExportFileSlots {
  public:
    // From the path of slot 0, such as ".../_ActivityLog_PowerEvents.csv" at level 1.
    explicit ExportFileSlots(const std::wstring& slotZeroPath);

    // The path of the slot at this level.
    std::wstring SlotPath(std::int32_t slot) const;
    // The path the slot's file takes one level up.
    std::wstring NextLevelPath(std::int32_t slot) const;

  private:
    static std::wstring SlotNumber(std::int32_t slot);

    std::wstring directory_;  // with its trailing separator
    std::wstring baseName_;   // without extension
    std::wstring extension_;  // ".csv"
};

}  // namespace NorvakNetworkTrackingService
