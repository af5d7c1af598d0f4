#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "settings/setting_definitions.h"
#include "settings/settings_catalog.h"

// The building blocks of the catalog's readings: a stored value decoded as the service's readers
// decode it, and the reading of the result, the default's or the correction's.
namespace Settings {

using Interpretation =
    std::function<SettingReading(const std::optional<Platform::Registry::Value>&)>;

SettingReading Reading(SettingReading::Origin origin, std::string value, std::string meaning = {},
                       bool caution = false);
// The reading of the replacement, marked as standing in for an unusable stored value.
SettingReading Replaced(SettingReading replacement, std::string problem);
// A stored number the service takes.
SettingReading Taken(std::int64_t number, std::string meaning = {}, bool caution = false);

// A number setting: a missing value, or one of another type or size, takes the default; judge
// says what a number means or that the service replaces it.
using NumberJudge = std::function<SettingReading(std::int64_t)>;
Interpretation NumberInterpretation(Platform::Registry::ValueType type, std::int64_t defaultValue,
                                    NumberJudge judge);

// A REG_DWORD setting with its correction: a number below the minimum takes the default; judge
// (by default: the number speaks for itself) says what any other number means.
Interpretation DwordInterpretation(const DwordSetting& setting, NumberJudge judge = {});

// A text setting: a missing or unreadable value takes the default; judge explains a text.
Interpretation TextInterpretation(std::wstring defaultText,
                                  std::function<SettingReading(const std::wstring&)> judge);

}  // namespace Settings
