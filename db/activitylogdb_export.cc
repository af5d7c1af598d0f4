// The export and clean-up side of ActivityLogDB: the five table exports into CSV files, which
// select the rows older than a cut-off joined with the machine row and the product version, and
// the deletes that remove the same rows once their file was saved.

#include <string>
#include <string_view>
#include <vector>

#include "db/activitylogdb.h"
#include "db/database_failure.h"
#include "utils/csv_file_object.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr std::wstring_view kSystemVersionPlaceholder = L"###SYSTEM_VERSION_PLACEHOLDER###";
constexpr std::wstring_view kDateTimePlaceholder = L"###DATE_TIME###";
constexpr std::wstring_view kGuidPlaceholder = L"###GUID###";

// The product version and the all-zero GUID go into the select lists as single-quoted text
// literals, which every SQLite build reads as text whatever its double-quote setting.
constexpr std::wstring_view kSystemVersionTemplate =
    L"'###SYSTEM_VERSION_PLACEHOLDER###' as SysVersion";
// App/domain statistics leave the machine without its GUID.
constexpr std::wstring_view kAnonymousGuidColumn =
    L"'{00000000-0000-0000-0000-000000000000}' as GUID";
constexpr std::wstring_view kMachineGuidColumn = L"GUID";

constexpr wchar_t kUserInteractionsTemplate[] =
    L"select GUID, \n"
    L"\t\tCountry, SystemModel, SystemManufacturer, TesraWired, TesraWireless, "
    L"###SYSTEM_VERSION_PLACEHOLDER###, Time, Version, Location, Event, EventQualifier, "
    L"OldValue, NewValue, EventSpecific1, EventSpecific2 \n"
    L"\t\tfrom MachineData Join UserInteractions where Time < '###DATE_TIME###' Order by Time;";

constexpr wchar_t kAppDomainStatisticsTemplate[] =
    L" Select ###GUID###, \n"
    L"\t\tCountry, SystemModel, SystemManufacturer, TesraWired, TesraWireless, "
    L"###SYSTEM_VERSION_PLACEHOLDER###, Name, Description, Category, Priority, "
    L"strftime('%s',TimeEnd) - strftime('%s',TimeStart) As Duration, \n"
    L"\t\tMIN(TimeStart) As TimeStart, MAX(TimeEnd) As TimeEnd, SUM(BandwidthUp) As BandwidthUp, "
    L"SUM(BandwidthDown) As BandwidthDown, NetworkInterfaceType, CurrentProfile \n"
    L"\t\tfrom AppDomainStatistics Join MachineData where TimeEnd < '###DATE_TIME###' Group by "
    L"Name, NetworkInterfaceType, Date(TimeEnd) Order by TimeEnd;";

constexpr wchar_t kInstalledSoftwareTemplate[] =
    L"select GUID, \n"
    L"\t\tCountry, SystemModel, SystemManufacturer, TesraWired, TesraWireless, "
    L"###SYSTEM_VERSION_PLACEHOLDER###, Time, Description, Version, Vendor, Type \n"
    L"\t\tfrom InstalledSoftware Join MachineData where Time < '###DATE_TIME###' Order by Time;";

constexpr wchar_t kPowerEventsTemplate[] =
    L"select GUID, \n"
    L"\t\tCountry, SystemModel, SystemManufacturer, TesraWired, TesraWireless, "
    L"###SYSTEM_VERSION_PLACEHOLDER###, Time, Type, ACLineStatus, BatteryFlag, "
    L"BatteryLifePercent, SystemStatusFlag\n"
    L"\t\tfrom PowerEvents Join MachineData where Time < '###DATE_TIME###' Order by Time;";

constexpr wchar_t kDeleteUserInteractions[] =
    L"delete from UserInteractions where Time < '###DATE_TIME###'";
constexpr wchar_t kDeleteAppDomainStatistics[] =
    L"delete from AppDomainStatistics where TimeEnd < '###DATE_TIME###'";
constexpr wchar_t kDeleteIntelligenceEvents[] =
    L"delete from  IntelligenceEvents_Upload where Time < '###DATE_TIME###'";
constexpr wchar_t kDeleteInstalledSoftware[] =
    L"delete from InstalledSoftware where Time < '###DATE_TIME###'";
constexpr wchar_t kDeletePowerEvents[] = L"delete from PowerEvents where Time < '###DATE_TIME###'";

// Columns whose values each export writes in apostrophes.
const std::vector<std::wstring>& UserInteractionsQuoted() {
    static const std::vector<std::wstring> columns{
        L"GUID",    L"Country",  L"SystemModel", L"SystemManufacturer", L"SysVersion",    L"Time",
        L"Version", L"OldValue", L"NewValue",    L"EventSpecific1",     L"EventSpecific2"};
    return columns;
}

const std::vector<std::wstring>& AppDomainStatisticsQuoted() {
    static const std::vector<std::wstring> columns{
        L"GUID",       L"Country", L"SystemModel",   L"SystemManufacturer",
        L"SysVersion", L"Name",    L"Description",   L"Category",
        L"TimeStart",  L"TimeEnd", L"CurrentProfile"};
    return columns;
}

const std::vector<std::wstring>& IntelligenceEventsQuoted() {
    static const std::vector<std::wstring> columns = [] {
        std::vector<std::wstring> names{
            L"GUID", L"Country", L"SystemModel", L"SystemManufacturer", L"SysVersion", L"Time"};
        for (std::size_t n = 1; n <= ActivityLogDB::kIntelligenceAttributePairs; ++n) {
            names.push_back(L"AttrName" + std::to_wstring(n));
            names.push_back(L"AttrValue" + std::to_wstring(n));
        }
        return names;
    }();
    return columns;
}

const std::vector<std::wstring>& InstalledSoftwareQuoted() {
    static const std::vector<std::wstring> columns{
        L"GUID",        L"Country", L"SystemModel", L"SystemManufacturer", L"SysVersion", L"Time",
        L"Description", L"Version", L"Vendor"};
    return columns;
}

const std::vector<std::wstring>& PowerEventsQuoted() {
    static const std::vector<std::wstring> columns{
        L"GUID", L"Country", L"SystemModel", L"SystemManufacturer", L"SysVersion", L"Time"};
    return columns;
}

// The intelligence export: every attribute pair is emitted only for provider 205's type-120
// events and never when the pair names a network identifier (LIKE without wildcards ignores
// ASCII letter case). Every pair tests type 120; only the pair's own number changes.
std::wstring IntelligenceEventsTemplate() {
    std::wstring statement =
        L" Select ###GUID###, \n"
        L"\t\tCountry, SystemModel, SystemManufacturer, TesraWired, TesraWireless, "
        L"###SYSTEM_VERSION_PLACEHOLDER###, Time, ProviderID, Type, Category, EventToClear,";
    for (std::size_t pair = 1; pair <= ActivityLogDB::kIntelligenceAttributePairs; ++pair) {
        const std::wstring n = std::to_wstring(pair);
        const std::wstring condition = L"case when ProviderID = 205 and type = 120 and attrName" +
                                       n + L" not like 'bssid' and attrName" + n +
                                       L" not like 'InterfaceGUID' and AttrName" + n +
                                       L" not like 'ssid' then ";
        statement +=
            L"\n\t\t" + condition + L"AttrName" + n + L" else NULL END as AttrName" + n + L",";
        statement += L"\n\t\t" + condition + L"AttrValue" + n + L" else NULL END as AttrValue" + n +
                     (pair == ActivityLogDB::kIntelligenceAttributePairs ? L"" : L",");
    }
    statement +=
        L"\n\t\tfrom  IntelligenceEvents_Upload Join MachineData where Time < '###DATE_TIME###' "
        L"Order by Time;";
    return statement;
}

// A copy of the text with the first occurrence of the placeholder replaced.
std::wstring ReplaceFirst(std::wstring text, std::wstring_view placeholder,
                          std::wstring_view replacement) {
    const std::size_t found = text.find(placeholder);
    if (found != std::wstring::npos)
        text.replace(found, placeholder.size(), replacement);
    return text;
}

// The product version as an SQL text literal (an apostrophe in it doubled).
std::wstring SystemVersionExpression(const std::wstring& productVersion) {
    std::wstring literal;
    for (const wchar_t c : productVersion) {
        literal.push_back(c);
        if (c == L'\'')
            literal.push_back(L'\'');
    }
    return ReplaceFirst(std::wstring(kSystemVersionTemplate), kSystemVersionPlaceholder, literal);
}

}  // namespace

std::shared_ptr<Utils::CSVFileObject> ActivityLogDB::ExportUserInteractions(
    const std::wstring& cutOff, const std::wstring& path) {
    std::wstring statement = ReplaceFirst(kUserInteractionsTemplate, kSystemVersionPlaceholder,
                                          SystemVersionExpression(productVersion_));
    statement = ReplaceFirst(std::move(statement), kDateTimePlaceholder, cutOff);
    return ExportQueryToCSV(statement, UserInteractionsQuoted(), path);
}

std::shared_ptr<Utils::CSVFileObject> ActivityLogDB::ExportAppDomainStatistics(
    const std::wstring& cutOff, const std::wstring& path) {
    std::wstring statement = ReplaceFirst(kAppDomainStatisticsTemplate, kSystemVersionPlaceholder,
                                          SystemVersionExpression(productVersion_));
    statement = ReplaceFirst(std::move(statement), kDateTimePlaceholder, cutOff);
    statement = ReplaceFirst(std::move(statement), kGuidPlaceholder, kAnonymousGuidColumn);
    return ExportQueryToCSV(statement, AppDomainStatisticsQuoted(), path);
}

std::shared_ptr<Utils::CSVFileObject> ActivityLogDB::ExportIntelligenceEvents(
    const std::wstring& cutOff, const std::wstring& path) {
    std::wstring statement = ReplaceFirst(IntelligenceEventsTemplate(), kSystemVersionPlaceholder,
                                          SystemVersionExpression(productVersion_));
    statement = ReplaceFirst(std::move(statement), kDateTimePlaceholder, cutOff);
    statement = ReplaceFirst(std::move(statement), kGuidPlaceholder, kMachineGuidColumn);
    return ExportQueryToCSV(statement, IntelligenceEventsQuoted(), path);
}

std::shared_ptr<Utils::CSVFileObject> ActivityLogDB::ExportInstalledSoftware(
    const std::wstring& cutOff, const std::wstring& path) {
    std::wstring statement = ReplaceFirst(kInstalledSoftwareTemplate, kSystemVersionPlaceholder,
                                          SystemVersionExpression(productVersion_));
    statement = ReplaceFirst(std::move(statement), kDateTimePlaceholder, cutOff);
    return ExportQueryToCSV(statement, InstalledSoftwareQuoted(), path);
}

std::shared_ptr<Utils::CSVFileObject> ActivityLogDB::ExportPowerEvents(const std::wstring& cutOff,
                                                                       const std::wstring& path) {
    std::wstring statement = ReplaceFirst(kPowerEventsTemplate, kSystemVersionPlaceholder,
                                          SystemVersionExpression(productVersion_));
    statement = ReplaceFirst(std::move(statement), kDateTimePlaceholder, cutOff);
    return ExportQueryToCSV(statement, PowerEventsQuoted(), path);
}

std::shared_ptr<Utils::CSVFileObject> ActivityLogDB::ExportQueryToCSV(
    const std::wstring& statement, const std::vector<std::wstring>& quotedColumns,
    const std::wstring& path) {
    auto object = std::make_shared<Utils::CSVFileObject>(quotedColumns, path);
    // The uploader already holds the lock for its whole cycle; taking the recursive lock again
    // keeps a caller that forgot it from racing the inserting threads on the connection.
    const std::lock_guard guard(lock_);
    // A row the file refused stops the query: that is a failed write, not a failed query.
    if (!connection_.ExecuteToCSV(statement, *object) && !object->WriteFailed())
        return nullptr;
    object->Finish();
    return object;
}

bool ActivityLogDB::DeleteExportedUserInteractions(const std::wstring& cutOff) {
    return DeleteExportedRows(kDeleteUserInteractions, L"UserInteractions", cutOff,
                              EventTable::UserInteractions);
}

bool ActivityLogDB::DeleteExportedAppDomainStatistics(const std::wstring& cutOff) {
    return DeleteExportedRows(kDeleteAppDomainStatistics, L"AppDomainStatistics", cutOff,
                              EventTable::AppDomainStatistics);
}

bool ActivityLogDB::DeleteExportedIntelligenceEvents(const std::wstring& cutOff) {
    return DeleteExportedRows(kDeleteIntelligenceEvents, L"IntelligenceEvents", cutOff,
                              EventTable::IntelligenceUpload);
}

bool ActivityLogDB::DeleteExportedInstalledSoftware(const std::wstring& cutOff) {
    return DeleteExportedRows(kDeleteInstalledSoftware, L"InstalledSoftware", cutOff,
                              EventTable::InstalledSoftware);
}

bool ActivityLogDB::DeleteExportedPowerEvents(const std::wstring& cutOff) {
    return DeleteExportedRows(kDeletePowerEvents, L"PowerEvents", cutOff, EventTable::PowerEvents);
}

bool ActivityLogDB::TableDeleteContent(const std::wstring& deleteTemplate,
                                       const std::wstring& tableName, const std::wstring& cutOff) {
    const std::wstring statement = ReplaceFirst(deleteTemplate, kDateTimePlaceholder, cutOff);
    const std::lock_guard guard(lock_);
    if (connection_.Execute(statement))
        return true;
    ReportDeleteFailure(tableName);
    return false;
}

bool ActivityLogDB::DeleteExportedRows(const std::wstring& deleteTemplate,
                                       const std::wstring& tableName, const std::wstring& cutOff,
                                       EventTable table) {
    return CountedWrite([&] {
        if (!TableDeleteContent(deleteTemplate, tableName, cutOff))
            return false;
        NoteChangedRows(table, -1);
        return true;
    });
}

void ActivityLogDB::ReportDeleteFailure(const std::wstring& tableName) {
    const std::wstring text = L"Database Table Delete Content for Table " + tableName + L" Failed";
    TRACE_LINE(Utils::kTraceLevelFailure, kTraceSourceFile, L"%ls", text);
    LogDatabaseFailure(text);
}

}  // namespace NorvakNetworkTrackingService
