#include "settings/value_meanings.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/root/machine_root.h"
#include "platform/types/text.h"
#include "settings/collection_bits.h"
#include "settings/setting_definitions.h"
#include "settings/setting_interpretation.h"
#include "utils/guid_text.h"
#include "utils/paths.h"

namespace Settings {
namespace {

using Origin = SettingReading::Origin;

std::string Utf8(const std::wstring& text) {
    return Platform::WideToUtf8Lossy(text);
}

std::string CollectionMeaning(std::int64_t number) {
    const auto bits = static_cast<std::uint32_t>(number);
    std::string on;
    for (const auto& entry : kCollectionBits) {
        if (bits & entry.bit)
            on += std::string(on.empty() ? "" : ", ") + entry.meaning;
    }
    return on.empty() ? "nothing collected" : on;
}

// The current UTC calendar time read as local time, as the service makes its time values.
std::int64_t CurrentTimeValue() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    gmtime_r(&now, &fields);
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields));
}

std::string TimeValueText(std::int64_t timeValue) {
    const auto seconds = static_cast<std::time_t>(timeValue);
    std::tm fields{};
    if (!localtime_r(&seconds, &fields))
        return std::to_string(timeValue);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields);
    return text;
}

}  // namespace

SettingReading JudgeMaxUploadRetries(std::int64_t number) {
    return Taken(number, number == 0 ? "no retries: a failed file is not tried again" : "");
}

SettingReading JudgeMaxRowsIntelligenceUX(std::int64_t number) {
    return number <= 0 ? Taken(number, "0 or below: the table is pruned at every insert", true)
                       : Taken(number);
}

SettingReading JudgeRowsToPruneIntelligenceUX(std::int64_t number) {
    if (number == 0)
        return Taken(number, "0: the table is never pruned and grows without bound", true);
    if (number < 0)
        return Taken(number, "below 0: every row of the table goes each time it passes its cap",
                     true);
    return Taken(number);
}

SettingReading JudgeDebugSleepServiceStart(std::int64_t number) {
    if (number < 0)
        return Taken(number, "below 0: no wait", true);
    if (number == 0)
        return Taken(number, "no wait");
    return Taken(number, "the service waits " + std::to_string(number) +
                             " ms at a start under the service manager");
}

SettingReading JudgeDataUploading(std::int64_t number) {
    return Taken(number, number == 0 ? "off" : "on");
}

SettingReading JudgeDataCollection(std::int64_t number) {
    const std::uint32_t unknown = static_cast<std::uint32_t>(number) & ~kKnownCollectionBits;
    if (unknown == 0)
        return Taken(number, CollectionMeaning(number));
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", unknown);
    return Taken(number, CollectionMeaning(number) + "; bits " + hex + " mean nothing", true);
}

std::string CollectionStatusLabel(std::uint32_t bits) {
    std::string label;
    for (const auto& entry : kCollectionBits) {
        if (bits & entry.bit)
            label += (label.empty() ? "" : ", ") + std::string(entry.statusLabel);
    }
    return label.empty() ? "intelligence events only" : label;
}

SettingReading JudgeFirstUpload(std::int64_t number) {
    if (number == 0)
        return Taken(number, "no upload yet: the first cycle stores its time");
    if (number == kUploadRefusedByServer)
        return Taken(number,
                     "the server refused the upload report: no uploads or reports, DataCollection "
                     "is not read; 0 or deleting the value resumes uploading");
    if (number > CurrentTimeValue())
        return Taken(number, "first upload at " + TimeValueText(number) + ", a time yet to come",
                     true);
    return Taken(number, "first upload at " + TimeValueText(number));
}

SettingReading JudgeUrl(const std::wstring& url) {
    if (url.empty())
        return Reading(Origin::Stored, "", "empty: every transfer to it fails", true);
    return Reading(Origin::Stored, Utf8(url));
}

SettingReading JudgeDirectory(const std::wstring& directory) {
    using Placement = Utils::ActivityLogDirectory::Placement;
    const Utils::ActivityLogDirectory resolved = Utils::ResolveActivityLogDirectory(directory);
    if (resolved.path.empty())
        return Reading(Origin::Stored, Utf8(directory),
                       directory.empty() ? "empty: the files go to the top directory /"
                                         : "expands to more than " +
                                               std::to_string(Utils::kMaxExpandedPathLength) +
                                               " characters: no file can be made there",
                       true);
    switch (resolved.placement) {
        case Placement::UnderRoot:
            return Reading(Origin::Stored, Utf8(directory),
                           "relative: taken under the machine root, as " + Utf8(resolved.path),
                           true);
        case Placement::Refused:
            return Replaced(
                Reading(Origin::Absent, Utf8(kActivityLogDirectory.defaultText),
                        "expands to " + Utf8(resolved.path)),
                "\"" + Utf8(directory) + "\" expands to " + Utf8(Utils::ExpandPath(directory)) +
                    ", which climbs out of the machine root " + Platform::MachineRoot().string());
        case Placement::Absolute:
            break;
    }
    return Reading(Origin::Stored, Utf8(directory), "expands to " + Utf8(resolved.path));
}

SettingReading JudgeCaFile(const std::wstring& file) {
    if (file.empty())
        return Reading(Origin::Stored, "", "none: the system's certificates alone");
    const std::wstring expanded = Utils::ExpandPath(file);
    const auto path = Utils::ToFileSystemPath(expanded);
    std::error_code error;
    if (!path || !std::filesystem::is_regular_file(*path, error))
        return Reading(Origin::Stored, Utf8(file),
                       "expands to " + Utf8(expanded) + ", which is no file: every transfer fails",
                       true);
    return Reading(Origin::Stored, Utf8(file), "expands to " + Utf8(expanded));
}

SettingReading JudgeConnectTo(const std::wstring& target) {
    if (target.empty())
        return Reading(Origin::Stored, "", "none: direct connections");
    const std::size_t first = target.find(L':');
    const bool wellFormed = first != std::wstring::npos && first > 0 &&
                            target.compare(first, 5, L":443:") == 0 &&
                            target.rfind(L':') > first + 5 && target.back() != L':';
    if (!wellFormed)
        return Reading(Origin::Stored, Utf8(target), "not of the form host:443:address:port", true);
    return Reading(Origin::Stored, Utf8(target));
}

SettingReading JudgeMachineGuid(const std::wstring& text) {
    if (text.empty())
        return Reading(Origin::Stored, "", "made from a new random GUID at the next start");
    const std::wstring zero = Utils::GuidToString(Platform::kZeroGuid);
    if (Utils::StringToGuid(text) == Platform::kZeroGuid && text != zero)
        return Replaced(Reading(Origin::Stored, Utf8(zero), "the stored text is left as it is"),
                        "not a braced GUID");
    return Reading(Origin::Stored, Utf8(text));
}

}  // namespace Settings
