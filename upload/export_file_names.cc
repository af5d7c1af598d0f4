#include "upload/export_file_names.h"

#include "utils/paths.h"

namespace NorvakNetworkTrackingService {

ExportFileSlots::ExportFileSlots(const std::wstring& slotZeroPath)
    : directory_(Utils::GetFileDirectory(slotZeroPath)),
      baseName_(Utils::GetFileBaseName(slotZeroPath)),
      extension_(Utils::GetFileExtension(slotZeroPath)) {}

std::wstring ExportFileSlots::SlotPath(std::int32_t slot) const {
    return directory_ + baseName_ + SlotNumber(slot) + extension_;
}

std::wstring ExportFileSlots::NextLevelPath(std::int32_t slot) const {
    return directory_ + L"_" + baseName_ + SlotNumber(slot) + extension_;
}

std::wstring ExportFileSlots::SlotNumber(std::int32_t slot) {
    return slot == 0 ? std::wstring() : std::to_wstring(slot - 1);
}

}  // namespace NorvakNetworkTrackingService
