#pragma once

#include <cstdint>
#include <string>

#include "settings/settings_catalog.h"

// What a stored value means to the service, told where it is unusual: the special numbers, the
// texts that make every transfer fail, the collection bits switched on. Each judge gives the
// reading of a value the service takes, or of the replacement it uses instead.
namespace Settings {

SettingReading JudgeMaxUploadRetries(std::int64_t number);
SettingReading JudgeMaxRowsIntelligenceUX(std::int64_t number);
SettingReading JudgeRowsToPruneIntelligenceUX(std::int64_t number);
SettingReading JudgeDebugSleepServiceStart(std::int64_t number);
SettingReading JudgeDataUploading(std::int64_t number);
SettingReading JudgeDataCollection(std::int64_t number);
SettingReading JudgeFirstUpload(std::int64_t number);

SettingReading JudgeUrl(const std::wstring& url);
SettingReading JudgeCaFile(const std::wstring& file);
SettingReading JudgeConnectTo(const std::wstring& target);
SettingReading JudgeDirectory(const std::wstring& directory);
SettingReading JudgeMachineGuid(const std::wstring& text);

// The collection bits switched on, as norvakctl status tells them.
std::string CollectionStatusLabel(std::uint32_t bits);

}  // namespace Settings
