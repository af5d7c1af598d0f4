// The settings catalog that norvakctl config tells from, against the service's own readers: for
// every setting and a range of stored values (missing, of each type, out of range, special), the
// value the catalog says the service uses is the one the service's reader gives.
#include "settings/settings_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "machine/machine_facts.h"
#include "platform/registry/registry.h"
#include "platform/types/text.h"
#include "service/service_configuration.h"
#include "settings/setting_reader.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"
#include "upload/upload_settings.h"
#include "utils/guid_text.h"
#include "utils/paths.h"
#include "utils/registry.h"

namespace Settings {
namespace {

using namespace RegistryValues;
using namespace NorvakNetworkTrackingService;
using Platform::WideToUtf8Lossy;

// Plain decimal text, because the catalog's values are compared with the readers' as strings.
std::string Number(std::int64_t number) {
    return std::to_string(number);
}

// Each setting's value as the service's reader gives it, in the catalog's notation.
const std::map<std::wstring, std::function<std::string()>>& ServiceReaders() {
    // Built once, on first use, but each entry is a function that calls its reader anew, so a
    // result reflects the registry at the time of the call. The map's order by name is what the
    // comparison of names below relies on.
    static const std::map<std::wstring, std::function<std::string()>> readers{
        {L"SaveAndUploadIntervalSec",
         [] { return Number(ReadServiceConfiguration().saveAndUploadIntervalSec); }},
        {L"InitialMaxDelayToStartSec",
         [] { return Number(ReadServiceConfiguration().initialMaxDelayToStartSec); }},
        {L"MaxFilesToSave", [] { return Number(ReadServiceConfiguration().maxFilesToSave); }},
        {L"MaxUploadRetries", [] { return Number(ReadServiceConfiguration().maxUploadRetries); }},
        {L"MaxRowsIntelligenceUXTable", [] { return Number(ReadMaxRowsIntelligenceUXTable()); }},
        {L"NumRowsToPruneIntelligenceUXTable",
         [] { return Number(ReadNumRowsToPruneIntelligenceUXTable()); }},
        {L"Debug_SleepServiceStart", [] { return Number(ReadDebugSleepServiceStart()); }},
        // The switches are read inside the service module; these are its calls.
        {L"DataUploading", [] { return Number(Read(kDataUploading)); }},
        {L"DataCollection", [] { return Number(Read(kDataCollection)); }},
        {L"ServerUploadURL_UserInteractions",
         [] { return WideToUtf8Lossy(ReadUploadSettings().userInteractionsUrl); }},
        {L"ServerUploadURL_AppDomainStatistics",
         [] { return WideToUtf8Lossy(ReadUploadSettings().appDomainStatisticsUrl); }},
        {L"ServerUploadURL_IntelligenceEvents",
         [] { return WideToUtf8Lossy(ReadUploadSettings().intelligenceEventsUrl); }},
        {L"ServerUploadURL_InstalledSoftware",
         [] { return WideToUtf8Lossy(ReadUploadSettings().installedSoftwareUrl); }},
        {L"ServerUploadURL_PowerEvents",
         [] { return WideToUtf8Lossy(ReadUploadSettings().powerEventsUrl); }},
        {L"ServerUploadURL_CompleteWithInfo",
         [] { return WideToUtf8Lossy(ReadUploadSettings().reportUrl); }},
        {L"UploadCAFile", [] { return ReadUploadSettings().transfer.caFile; }},
        {L"UploadConnectTo", [] { return ReadUploadSettings().transfer.connectTo; }},
        {L"UploadConnectTimeoutSec",
         [] { return Number(ReadUploadSettings().transfer.connectTimeout.count()); }},
        {L"UploadStallTimeoutSec",
         [] { return Number(ReadUploadSettings().transfer.stallTimeout.count()); }},
        {L"ActivityLogDirectory",
         [] { return WideToUtf8Lossy(Utils::GetActivityLogFilePath(L"")); }},
        {L"UTCTimeFirstUpload", [] { return Number(GetUTCTimeFirstUpload()); }},
        {L"MachineGUID", [] { return WideToUtf8Lossy(Utils::GuidToString(GetMachineGUID())); }},
    };
    return readers;
}

// The catalog's value in the reader's notation: paths expanded (and a relative directory put
// under the machine root) as the service does it,
// and an empty MachineGUID stands for the GUID the reader makes.
std::string CatalogInReaderTerms(const Setting& setting, const SettingReading& reading,
                                 const std::string& readerValue) {
    const std::wstring value = Platform::Utf8ToWideLossy(reading.value);
    // The reader side asks for the log file path with an empty file name, which leaves the
    // directory and its separator; the slash added here makes the two texts comparable.
    if (setting.name == L"ActivityLogDirectory")
        return WideToUtf8Lossy(Utils::ResolveActivityLogDirectory(value).path + L"/");
    // An empty value stays empty and is not passed through path expansion.
    if (setting.name == L"UploadCAFile")
        return value.empty() ? "" : WideToUtf8Lossy(Utils::ExpandPath(value));
    // A GUID made by the reader cannot be predicted, so only its form is checked. If the reader's
    // text parses to something other than the zero GUID, that same text is returned and the
    // caller's comparison holds; otherwise the words returned cannot match it.
    if (setting.name == L"MachineGUID" && value.empty()) {
        const bool made =
            Utils::StringToGuid(Platform::Utf8ToWideLossy(readerValue)) != Platform::kZeroGuid;
        return made ? readerValue : "no GUID made";
    }
    return reading.value;
}

// Stored values that exercise every decoding and correction rule of some setting.
const std::vector<std::pair<const char*, std::optional<Registry::Value>>>& StoredValues() {
    // Every value is tried on every setting, whatever type the setting expects, so number settings
    // also meet text and text settings meet numbers. Some entries have the right type but the
    // wrong size, such as a DWORD of 2 bytes. The binary entry is the reverse: 4 bytes, as long as
    // a DWORD, but of another type. In the raw texts a character takes two bytes, so {'a', 0} is
    // one letter without a terminator and {'a', 0, 0} ends in half a character.
    static const std::vector<std::pair<const char*, std::optional<Registry::Value>>> values{
        {"absent", std::nullopt},
        {"dword 0", DWord(0)},
        {"dword -1", DWord(0xFFFFFFFF)},
        {"dword 7", DWord(7)},
        {"dword 15", DWord(15)},
        {"dword of 2 bytes", Raw(Registry::ValueType::DWord, {7, 0})},
        {"qword 7", QWord(7)},
        {"qword -1", QWord(~std::uint64_t{0})},
        {"qword 1700000000", QWord(1700000000)},
        {"qword of 4 bytes", Raw(Registry::ValueType::QWord, {7, 0, 0, 0})},
        {"text number", Text(L"12")},
        {"empty text", Text(L"")},
        {"empty data", Raw(Registry::ValueType::String, {})},
        {"url", Text(L"https://upload.test/a.php")},
        {"expandable path", Text(L"%programdata%\\Elsewhere", Registry::ValueType::ExpandString)},
        {"text without terminator", Raw(Registry::ValueType::String, {'a', 0})},
        {"odd byte count", Raw(Registry::ValueType::String, {'a', 0, 0})},
        {"text too long", Text(std::wstring(2048, L'x'))},
        {"guid", Text(L"{0123ABCD-4567-89AB-CDEF-0123456789AB}")},
        {"multi text", Text(L"a", Registry::ValueType::MultiString)},
        {"binary", Raw(Registry::ValueType::Binary, {1, 2, 3, 4})},
    };
    return values;
}

// Compares the names in both directions: a setting added to the catalog without a reader here
// fails, and so does a reader whose setting is gone. A name listed twice in the catalog fails as
// well, since the lists are compared with their duplicates.
TEST(SettingsCatalog, EverySettingHasItsServiceReader) {
    std::vector<std::wstring> catalogNames;
    for (const Setting& setting : SettingsCatalog())
        catalogNames.emplace_back(setting.name);
    std::vector<std::wstring> readerNames;
    for (const auto& [name, reader] : ServiceReaders())
        readerNames.push_back(name);
    // Only the catalog's names need sorting; the map already yields the readers' names in
    // ascending order.
    std::sort(catalogNames.begin(), catalogNames.end());
    EXPECT_EQ(catalogNames, readerNames);
}

// One machine root serves all the cases, so each case must clear what the one before it stored.
// For each setting and value, the catalog's reading is put into the reader's notation and compared
// with what the service's reader returns.
TEST(SettingsCatalog, ValueTheServiceUsesMatchesItsReaders) {
    TestSupport::TempMachineRoot root;
    for (const Setting& setting : SettingsCatalog()) {
        const auto reader = ServiceReaders().find(std::wstring(setting.name));
        // Stops the test before the end iterator could be dereferenced below.
        ASSERT_NE(reader, ServiceReaders().end()) << WideToUtf8Lossy(setting.name);
        for (const auto& [label, stored] : StoredValues()) {
            SCOPED_TRACE(WideToUtf8Lossy(setting.name) + ", " + label);
            // Makes the "absent" case truly absent. The result is ignored because there may be
            // nothing to delete.
            Registry::DeleteValue(setting.root, setting.key, setting.name);
            if (stored) {
                ASSERT_EQ(Registry::SetValue(setting.root, setting.key, setting.name, *stored),
                          Platform::Error::Success);
            }
            // The catalog is read before the service's reader runs, so its answer cannot be
            // affected by anything that reader may write, for example a GUID it makes.
            SettingReading reading;
            for (const auto& [read, readingNow] : ReadSettings()) {
                // Matched by address, so ReadSettings must refer to the very objects that
                // SettingsCatalog returns, not to copies. Without a match, the reading keeps its
                // initial state.
                if (read == &setting)
                    reading = readingNow;
            }
            // Absent must mean that nothing is stored. A value of the wrong type or size may be
            // replaced by a default, but its origin must still differ from Absent.
            EXPECT_EQ(reading.origin == SettingReading::Origin::Absent, !stored);
            const std::string readerValue = reader->second();
            EXPECT_EQ(CatalogInReaderTerms(setting, reading, readerValue), readerValue);
        }
        // Removes the last value tried, so the next setting is tested without this one's
        // leftovers.
        Registry::DeleteValue(setting.root, setting.key, setting.name);
    }
}

}  // namespace
}  // namespace Settings
