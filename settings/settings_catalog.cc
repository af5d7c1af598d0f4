#include "tools/norvakctl/settings_catalog.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/root/machine_root.h"
#include "platform/types/text.h"
#include "service/machine_facts.h"
#include "service/service_configuration.h"
#include "service/service_names.h"
#include "tools/norvakctl/reg_data.h"
#include "upload/upload_settings.h"
#include "utils/guid_text.h"
#include "utils/paths.h"

namespace NorvakCtl {
namespace {

namespace Registry = Platform::Registry;
using Registry::Root;
using Registry::Value;
using Registry::ValueType;
using Origin = SettingReading::Origin;
using Stored = std::optional<Value>;
using NorvakNetworkTrackingService::kDataCollectionValue;
using NorvakNetworkTrackingService::kDataUploadingValue;
using NorvakNetworkTrackingService::kDefaultUploadServer;
using NorvakNetworkTrackingService::kProductKey;
using NorvakNetworkTrackingService::kServiceConfigKey;
using NorvakNetworkTrackingService::kSiblingServiceConfigKey;
using NorvakNetworkTrackingService::kUploadRefusedByServer;
using NorvakNetworkTrackingService::ServiceConfiguration;

// Texts longer than this many wide characters do not fit the service's reading buffer.
constexpr std::size_t kMaxTextCharacters = 2048;

constexpr ServiceConfiguration kServiceDefaults{};
const Platform::Http::ClientSettings kTransferDefaults{};

constexpr std::int32_t kDefaultMaxRowsIntelligenceUX = 5000;
constexpr std::int32_t kDefaultRowsToPruneIntelligenceUX = 500;
constexpr std::int32_t kDefaultDataCollection = 0;
constexpr std::int32_t kDefaultDataUploading = 1;

// Bits of DataCollection and what each turns on.
struct CollectionBit {
    std::uint32_t bit;
    const char* meaning;
};
constexpr CollectionBit kCollectionBits[] = {
    {2, "user interactions"},
    {4, "app/domain statistics"},
    {8, "intelligence events kept for upload"},
};

// A stored value as the service's readers decode it: the data, or why they refuse it.
template <typename T>
struct Decoded {
    std::optional<T> data;
    std::string problem;
};

std::string WrongType(const Value& value, ValueType expected) {
    return "stored as " + TypeName(value.type) + ", read only as " + TypeName(expected);
}

template <typename Number>
Decoded<Number> DecodeNumber(const Value& value, ValueType type) {
    if (value.type != type)
        return {std::nullopt, WrongType(value, type)};
    if (value.data.size() != sizeof(Number))
        return {std::nullopt, TypeName(type) + " of " + std::to_string(value.data.size()) +
                                  " bytes instead of " + std::to_string(sizeof(Number))};
    std::uint64_t bits = 0;
    for (std::size_t i = sizeof(Number); i-- > 0;)
        bits = (bits << 8) | value.data[i];
    return {static_cast<Number>(bits), {}};
}

// REG_SZ or REG_EXPAND_SZ data with its terminating zero, the text ending at its first zero.
Decoded<std::wstring> DecodeText(const Value& value) {
    const auto& data = value.data;
    if (value.type != ValueType::String && value.type != ValueType::ExpandString)
        return {std::nullopt, WrongType(value, ValueType::String)};
    if (data.size() > kMaxTextCharacters * 2)
        return {std::nullopt, "longer than " + std::to_string(kMaxTextCharacters) + " characters"};
    if (data.size() % 2 != 0)
        return {std::nullopt, "an odd number of bytes"};
    if (!data.empty() && (data[data.size() - 2] != 0 || data.back() != 0))
        return {std::nullopt, "no terminating zero"};
    std::size_t length = 0;
    while (length + 1 < data.size() && (data[length] != 0 || data[length + 1] != 0))
        length += 2;
    return {Platform::Utf16LeToWide(data.data(), length), {}};
}

SettingReading Reading(Origin origin, std::string value, std::string meaning = {},
                       bool caution = false) {
    return {origin, std::move(value), std::move(meaning), {}, caution};
}

// The reading of the replacement, marked as standing in for an unusable stored value.
SettingReading Replaced(SettingReading replacement, std::string problem) {
    replacement.origin = Origin::Unusable;
    replacement.problem = std::move(problem);
    replacement.caution = false;
    return replacement;
}

// A setting whose missing value takes the default and whose undecodable value is replaced by it.
template <typename T>
std::function<SettingReading(const Stored&)> DecodedSetting(
    T defaultValue, std::function<Decoded<T>(const Value&)> decode,
    std::function<SettingReading(const T&)> judge) {
    return [=](const Stored& stored) {
        SettingReading byDefault = judge(defaultValue);
        byDefault.origin = Origin::Absent;
        if (!stored)
            return byDefault;
        const auto decoded = decode(*stored);
        if (!decoded.data)
            return Replaced(byDefault, decoded.problem);
        return judge(*decoded.data);
    };
}

std::string Utf8(const std::wstring& text) {
    return Platform::WideToUtf8Lossy(text);
}

// A number setting: a missing value, or one of another type or size, takes the default; judge
// says what a number means or that the service replaces it.
using NumberJudge = std::function<SettingReading(std::int64_t)>;

Decoded<std::int64_t> DecodeInteger(const Value& value, ValueType type) {
    if (type == ValueType::DWord) {
        const auto number = DecodeNumber<std::int32_t>(value, type);
        return {number.data, number.problem};
    }
    return DecodeNumber<std::int64_t>(value, type);
}

std::function<SettingReading(const Stored&)> NumberSetting(ValueType type,
                                                           std::int64_t defaultValue,
                                                           NumberJudge judge) {
    return DecodedSetting<std::int64_t>(
        defaultValue, [type](const Value& value) { return DecodeInteger(value, type); }, judge);
}

// A REG_DWORD below the minimum takes its default; meaning explains special values.
std::function<SettingReading(const Stored&)> DwordAtLeast(
    std::int32_t defaultValue, std::int32_t minimum,
    std::function<std::string(std::int64_t)> meaning = {}) {
    return NumberSetting(ValueType::DWord, defaultValue, [=](std::int64_t number) {
        if (number < minimum)
            return Replaced(Reading(Origin::Absent, std::to_string(defaultValue),
                                    meaning ? meaning(defaultValue) : ""),
                            std::to_string(number) + " is below " + std::to_string(minimum));
        return Reading(Origin::Stored, std::to_string(number), meaning ? meaning(number) : "");
    });
}

SettingReading Taken(std::int64_t number, std::string meaning = {}, bool caution = false) {
    return Reading(Origin::Stored, std::to_string(number), std::move(meaning), caution);
}

std::string CollectionMeaning(std::int64_t number) {
    const auto bits = static_cast<std::uint32_t>(number);
    std::string on;
    for (const auto& [bit, meaning] : kCollectionBits) {
        if (bits & bit)
            on += std::string(on.empty() ? "" : ", ") + meaning;
    }
    return on.empty() ? "nothing collected" : on;
}

SettingReading JudgeDataCollection(std::int64_t number) {
    std::uint32_t known = 0;
    for (const auto& entry : kCollectionBits)
        known |= entry.bit;
    const std::uint32_t unknown = static_cast<std::uint32_t>(number) & ~known;
    if (unknown == 0)
        return Taken(number, CollectionMeaning(number));
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", unknown);
    return Taken(number, CollectionMeaning(number) + "; bits " + hex + " mean nothing", true);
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

// A text setting: a missing or unreadable value takes the default; judge explains a text.
std::function<SettingReading(const Stored&)> TextSetting(
    std::wstring defaultText, std::function<SettingReading(const std::wstring&)> judge) {
    return DecodedSetting<std::wstring>(defaultText, DecodeText, judge);
}

std::function<SettingReading(const Stored&)> UrlSetting(const wchar_t* defaultPath) {
    return TextSetting(std::wstring(L"https://") + kDefaultUploadServer + defaultPath,
                       [](const std::wstring& url) {
                           if (url.empty())
                               return Reading(Origin::Stored, "",
                                              "empty: every transfer to it fails", true);
                           return Reading(Origin::Stored, Utf8(url));
                       });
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
                Reading(Origin::Absent, Utf8(Utils::kDefaultActivityLogDirectory),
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

std::vector<Setting> MakeCatalog() {
    const auto serviceDword = [](std::wstring_view name, auto interpret) {
        return Setting{Root::LocalMachine, kServiceConfigKey, name, ValueType::DWord, interpret};
    };
    const auto serviceText = [](std::wstring_view name, auto interpret) {
        return Setting{Root::LocalMachine, kServiceConfigKey, name, ValueType::String, interpret};
    };
    const auto noCorrection = [](std::int32_t defaultValue,
                                 std::function<SettingReading(std::int64_t)> judge) {
        return NumberSetting(ValueType::DWord, defaultValue, std::move(judge));
    };
    const auto transferSeconds = [](std::chrono::seconds defaultValue) {
        return DwordAtLeast(static_cast<std::int32_t>(defaultValue.count()), 1);
    };
    return {
        serviceDword(L"SaveAndUploadIntervalSec",
                     DwordAtLeast(kServiceDefaults.saveAndUploadIntervalSec, 1)),
        serviceDword(L"InitialMaxDelayToStartSec",
                     DwordAtLeast(kServiceDefaults.initialMaxDelayToStartSec, 1)),
        serviceDword(L"MaxFilesToSave", DwordAtLeast(kServiceDefaults.maxFilesToSave, 1)),
        serviceDword(L"MaxUploadRetries",
                     DwordAtLeast(kServiceDefaults.maxUploadRetries, 0,
                                  [](std::int64_t number) -> std::string {
                                      return number == 0 ? "no retries: a failed file is not "
                                                           "tried again"
                                                         : "";
                                  })),
        serviceDword(L"MaxRowsIntelligenceUXTable",
                     noCorrection(kDefaultMaxRowsIntelligenceUX,
                                  [](std::int64_t number) {
                                      return number <= 0
                                                 ? Taken(number,
                                                         "0 or below: the table is pruned at "
                                                         "every insert",
                                                         true)
                                                 : Taken(number);
                                  })),
        serviceDword(L"NumRowsToPruneIntelligenceUXTable",
                     noCorrection(kDefaultRowsToPruneIntelligenceUX,
                                  [](std::int64_t number) {
                                      if (number == 0)
                                          return Taken(number,
                                                       "0: the table is never pruned and grows "
                                                       "without bound",
                                                       true);
                                      if (number < 0)
                                          return Taken(number,
                                                       "below 0: every row of the table goes "
                                                       "each time it passes its cap",
                                                       true);
                                      return Taken(number);
                                  })),
        serviceDword(L"Debug_SleepServiceStart",
                     noCorrection(0,
                                  [](std::int64_t number) {
                                      if (number < 0)
                                          return Taken(number, "below 0: no wait", true);
                                      if (number == 0)
                                          return Taken(number, "no wait");
                                      return Taken(number, "the service waits " +
                                                               std::to_string(number) +
                                                               " ms at a start under the "
                                                               "service manager");
                                  })),
        serviceDword(kDataUploadingValue, noCorrection(kDefaultDataUploading,
                                                       [](std::int64_t number) {
                                                           return Taken(number,
                                                                        number == 0 ? "off" : "on");
                                                       })),
        serviceText(L"ServerUploadURL_UserInteractions", UrlSetting(L"/useabilitystats.php")),
        serviceText(L"ServerUploadURL_AppDomainStatistics",
                    UrlSetting(L"/releasedailyactivity.php")),
        serviceText(L"ServerUploadURL_IntelligenceEvents", UrlSetting(L"/aievents.php")),
        serviceText(L"ServerUploadURL_InstalledSoftware", UrlSetting(L"/installedsoftware.php")),
        serviceText(L"ServerUploadURL_PowerEvents", UrlSetting(L"/powerevents.php")),
        serviceText(L"ServerUploadURL_CompleteWithInfo", UrlSetting(L"/uploadcomplete.php")),
        serviceText(L"UploadCAFile", TextSetting(L"", JudgeCaFile)),
        serviceText(L"UploadConnectTo", TextSetting(L"", JudgeConnectTo)),
        serviceDword(L"UploadConnectTimeoutSec", transferSeconds(kTransferDefaults.connectTimeout)),
        serviceDword(L"UploadStallTimeoutSec", transferSeconds(kTransferDefaults.stallTimeout)),
        Setting{Root::LocalMachine, kSiblingServiceConfigKey, L"ActivityLogDirectory",
                ValueType::String,
                TextSetting(Utils::kDefaultActivityLogDirectory, JudgeDirectory)},
        Setting{Root::LocalMachine, kProductKey, kDataCollectionValue, ValueType::DWord,
                NumberSetting(ValueType::DWord, kDefaultDataCollection, JudgeDataCollection)},
        Setting{Root::LocalMachine, kProductKey, L"UTCTimeFirstUpload", ValueType::QWord,
                NumberSetting(ValueType::QWord, 0, JudgeFirstUpload)},
        Setting{Root::LocalMachine, kProductKey, L"MachineGUID", ValueType::String,
                TextSetting(L"", JudgeMachineGuid)},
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
        if (setting.name == L"UTCTimeFirstUpload")
            uploadRefused = readings.back().second.value == std::to_string(kUploadRefusedByServer);
    }
    // The service never reads DataCollection once the server has refused it: its collection
    // switches keep their start value, nothing.
    for (auto& [setting, reading] : readings) {
        if (uploadRefused && setting->name == kDataCollectionValue) {
            reading.meaning = "not read while UTCTimeFirstUpload is -1 (stored: " +
                              (reading.origin == Origin::Stored ? reading.value : "none") + ")";
            reading.value = std::to_string(kDefaultDataCollection);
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

}  // namespace NorvakCtl
