#include "upload/export_file_names.h"

#include <algorithm>
#include <string_view>

#include "utils/files.h"
#include "utils/paths.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr std::wstring_view kStagingPrefix = L".";
constexpr std::wstring_view kStagingSuffix = L".saving";

}  // namespace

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

std::wstring ExportFileSlots::FirstFreeSlot(std::int32_t slotCount) const {
    for (std::int32_t slot = 0; slot < slotCount; ++slot) {
        std::wstring path = SlotPath(slot);
        if (!Utils::FileExists(path))
            return path;
    }
    return {};
}

bool ExportFileSlots::IsSlotName(const std::wstring& fileName) const {
    const std::wstring_view name(fileName);
    if (name.size() < baseName_.size() + extension_.size() || !name.starts_with(baseName_) ||
        !name.ends_with(extension_))
        return false;
    const std::wstring_view number =
        name.substr(baseName_.size(), name.size() - baseName_.size() - extension_.size());
    return std::all_of(number.begin(), number.end(),
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

std::wstring ExportFileSlots::SlotNumber(std::int32_t slot) {
    return slot == 0 ? std::wstring() : std::to_wstring(slot - 1);
}

std::wstring ExportStagingPath(const std::wstring& targetPath) {
    return Utils::GetFileDirectory(targetPath) + std::wstring(kStagingPrefix) +
           Utils::GetFileName(targetPath) + std::wstring(kStagingSuffix);
}

std::optional<std::wstring> TargetNameOfStaging(const std::wstring& fileName) {
    const std::wstring_view name(fileName);
    if (name.size() <= kStagingPrefix.size() + kStagingSuffix.size() ||
        !name.starts_with(kStagingPrefix) || !name.ends_with(kStagingSuffix))
        return std::nullopt;
    return std::wstring(name.substr(kStagingPrefix.size(),
                                    name.size() - kStagingPrefix.size() - kStagingSuffix.size()));
}

}  // namespace NorvakNetworkTrackingService
