#include "settings/settings_catalog.h"

#include "platform/types/text.h"
#include "settings/setting_definitions.h"
#include "settings/setting_interpretation.h"
#include "settings/value_meanings.h"

namespace Settings {
namespace {

namespace Registry = Platform::Registry;
using Registry::Root;
using Registry::Value;
using Registry::ValueType;
using Origin = SettingReading::Origin;

Setting Dword(const DwordSetting& setting, NumberJudge judge = {}) {
    return {Root::LocalMachine, setting.key, setting.name, ValueType::DWord,
            DwordInterpretation(setting, std::move(judge))};
}

Setting Qword(const QwordSetting& setting, NumberJudge judge) {
    return {Root::LocalMachine, setting.key, setting.name, ValueType::QWord,
            NumberInterpretation(ValueType::QWord, setting.defaultValue, std::move(judge))};
}

Setting Text(const TextSetting& setting, std::function<SettingReading(const std::wstring&)> judge) {
    return {Root::LocalMachine, setting.key, setting.name, ValueType::String,
            TextInterpretation(setting.defaultText, std::move(judge))};
}

Setting Url(const UrlSetting& setting) {
    return {Root::LocalMachine, kServiceConfigKey, setting.name, ValueType::String,
            TextInterpretation(setting.DefaultUrl(), JudgeUrl)};
}

std::vector<Setting> MakeCatalog() {
    return {
        Dword(kSaveAndUploadIntervalSec),
        Dword(kInitialMaxDelayToStartSec),
        Dword(kMaxFilesToSave),
        Dword(kMaxUploadRetries, JudgeMaxUploadRetries),
        Dword(kMaxRowsIntelligenceUXTable, JudgeMaxRowsIntelligenceUX),
        Dword(kNumRowsToPruneIntelligenceUXTable, JudgeRowsToPruneIntelligenceUX),
        Dword(kDebugSleepServiceStart, JudgeDebugSleepServiceStart),
        Dword(kDataUploading, JudgeDataUploading),
        Url(kUserInteractionsUrl),
        Url(kAppDomainStatisticsUrl),
        Url(kIntelligenceEventsUrl),
        Url(kInstalledSoftwareUrl),
        Url(kPowerEventsUrl),
        Url(kReportUrl),
        Text(kUploadCAFile, JudgeCaFile),
        Text(kUploadConnectTo, JudgeConnectTo),
        Dword(kUploadConnectTimeoutSec),
        Dword(kUploadStallTimeoutSec),
        Text(kActivityLogDirectory, JudgeDirectory),
        Dword(kDataCollection, JudgeDataCollection),
        Qword(kUTCTimeFirstUpload, JudgeFirstUpload),
        Text(kMachineGUID, JudgeMachineGuid),
    };
}

SettingReading ReadOne(const Setting& setting) {
    Value value;
    const Platform::Error error =
        Registry::QueryValue(setting.root, setting.key, setting.name, value);
    if (error == Platform::Error::Success)
        return setting.interpret(value);
    SettingReading absent = setting.interpret(std::nullopt);
    if (error == Platform::Error::FileNotFound)
        return absent;
    const std::string hiveProblem = Registry::LastHiveProblem();
    return Replaced(absent,
                    "cannot be read: " + (hiveProblem.empty()
                                              ? "error " + std::to_string(Platform::ToNumber(error))
                                              : hiveProblem));
}

}  // namespace

const std::vector<Setting>& SettingsCatalog() {
    static const std::vector<Setting> catalog = MakeCatalog();
    return catalog;
}

const std::vector<std::wstring_view>& ServiceOwnedKeys() {
    static const std::vector<std::wstring_view> keys{kServiceConfigKey};
    return keys;
}

std::vector<std::pair<const Setting*, SettingReading>> ReadSettings() {
    std::vector<std::pair<const Setting*, SettingReading>> readings;
    bool uploadRefused = false;
    for (const Setting& setting : SettingsCatalog()) {
        readings.emplace_back(&setting, ReadOne(setting));
        if (setting.name == kUTCTimeFirstUpload.name)
            uploadRefused = readings.back().second.value == std::to_string(kUploadRefusedByServer);
    }
    // The service never reads DataCollection once the server has refused it: its collection
    // switches keep their start value, nothing.
    for (auto& [setting, reading] : readings) {
        if (uploadRefused && setting->name == kDataCollection.name) {
            reading.meaning = "not read while UTCTimeFirstUpload is -1 (stored: " +
                              (reading.origin == Origin::Stored ? reading.value : "none") + ")";
            reading.value = std::to_string(kDataCollection.defaultValue);
            reading.caution = false;
        }
    }
    return readings;
}

std::string KeyName(Root root, std::wstring_view key) {
    const char* rootName = root == Root::LocalMachine  ? "HKLM"
                           : root == Root::ClassesRoot ? "HKCR"
                                                       : "HKCU";
    return std::string(rootName) + "\\" + Platform::WideToUtf8Lossy(key);
}

}  // namespace Settings
