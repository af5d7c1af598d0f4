#pragma once

#include <cstdint>
#include <string>

#include "settings/setting_types.h"

// The readers every part of the product reads its settings with: each takes the setting's
// key, value name, default and correction from its definition (settings/setting_definitions.h).
// Each call queries the registry once; safe from any thread.
namespace Settings {

// The stored number as it is (a missing or unreadable value gives the default), uncorrected.
std::int32_t ReadStored(const DwordSetting& setting);
// The stored number, corrected.
std::int32_t Read(const DwordSetting& setting);
std::int64_t Read(const QwordSetting& setting);
// The text as stored (unexpanded).
std::wstring Read(const TextSetting& setting);
std::wstring Read(const UrlSetting& setting);

}  // namespace Settings
