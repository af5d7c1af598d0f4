#include "db/schema.h"

#include "db/activitylogdb.h"
#include "utils/format.h"

namespace NorvakNetworkTrackingService {
namespace {

// UNIQUE on GUID is what lets the machine row be inserted repeatedly without a duplicate; without
// it, INSERT OR IGNORE would add a row each time.
constexpr wchar_t kCreateMachineData[] =
    L"CREATE TABLE IF NOT EXISTS MachineData ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    L"GUID TEXT NOT NULL UNIQUE, "
    L"Country TEXT NOT NULL, "
    L"SystemModel TEXT NOT NULL, "
    L"SystemManufacturer TEXT NOT NULL, "
    L"TesraWired INTEGER NOT NULL, "
    L"TesraWireless INTEGER NOT NULL);";

// The last four columns have no type, so SQLite keeps each value in the form it was bound, number
// or text. They still refuse NULL, which is why missing values arrive as empty text.
constexpr wchar_t kCreateUserInteractions[] =
    L"CREATE TABLE IF NOT EXISTS UserInteractions ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    L"Time TIME NOT NULL, "
    L"Version TEXT NOT NULL, "
    L"Location INTEGER NOT NULL, "
    L"Event INTEGER NOT NULL, "
    L"EventQualifier INTEGER NOT NULL, "
    L"OldValue NOT NULL, "
    L"NewValue NOT NULL, "
    L"EventSpecific1 NOT NULL, "
    L"EventSpecific2 NOT NULL);";

// AUTOINCREMENT keeps SQLite from giving a deleted row's ID to a later row.
constexpr wchar_t kCreateAppDomainStatistics[] =
    L"CREATE TABLE IF NOT EXISTS AppDomainStatistics ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    L"Name TEXT NOT NULL, "
    L"Description TEXT NOT NULL, "
    L"Category TEXT NOT NULL, "
    L"Priority INTEGER NOT NULL, "
    L"TimeStart TIME NOT NULL, "
    L"TimeEnd TIME NOT NULL, "
    L"BandwidthUp INTEGER NOT NULL, "
    L"BandwidthDown INTEGER NOT NULL, "
    L"NetworkInterfaceType INTEGER NOT NULL, "
    L"MACAddress TEXT NOT NULL, "
    L"NetworkName TEXT NOT NULL, "
    L"BSSID TEXT NOT NULL, "
    L"APScore INTEGER NOT NULL, "
    L"CurrentProfile TEXT NOT NULL);";

// Both intelligence tables; ID without AUTOINCREMENT is the plain row id.
constexpr wchar_t kCreateIntelligenceEventsTemplate[] =
    L"CREATE TABLE IF NOT EXISTS %ls ("
    L"ID INTEGER PRIMARY KEY NOT NULL, "
    L"Time TIME NOT NULL, "
    L"ProviderID INTEGER NOT NULL, "
    L"Type INTEGER NOT NULL, "
    L"Category INTEGER NOT NULL, "
    L"EventToClear INTEGER, "
    L"AttrName1 STRING, AttrValue1, "
    L"AttrName2 STRING, AttrValue2, "
    L"AttrName3 STRING, AttrValue3, "
    L"AttrName4 STRING, AttrValue4, "
    L"AttrName5 STRING, AttrValue5, "
    L"AttrName6 STRING, AttrValue6, "
    L"AttrName7 STRING, AttrValue7, "
    L"AttrName8 STRING, AttrValue8, "
    L"AttrName9 STRING, AttrValue9);";

constexpr wchar_t kCreatePowerEvents[] =
    L"CREATE TABLE IF NOT EXISTS PowerEvents ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    L"Time TIME NOT NULL, "
    L"Type INTEGER NOT NULL, "
    L"ACLineStatus INTEGER NOT NULL, "
    L"BatteryFlag INTEGER NOT NULL, "
    L"BatteryLifePercent INTEGER NOT NULL, "
    L"SystemStatusFlag INTEGER NOT NULL);";

constexpr wchar_t kCreateInstalledSoftware[] =
    L"CREATE TABLE IF NOT EXISTS InstalledSoftware ("
    L"ID INTEGER PRIMARY KEY NOT NULL, "
    L"Time TIME NOT NULL, "
    L"Description TEXT NOT NULL, "
    L"Version TEXT NOT NULL, "
    L"Vendor TEXT NOT NULL, "
    L"Type INTEGER NOT NULL);";

// The consumers' read positions, kept in the same transaction as the rows they stored; no
// export reads it.
constexpr wchar_t kCreateReadPositions[] =
    L"CREATE TABLE IF NOT EXISTS ReadPositions ("
    L"Collection TEXT PRIMARY KEY, "
    L"Position TEXT NOT NULL);";

// The export files whose rows are deleted but which do not have their export name yet, recorded
// in the same transaction as the delete; no export reads it and the start does not drop it.
constexpr wchar_t kCreatePendingExportPublications[] =
    L"CREATE TABLE IF NOT EXISTS PendingExportPublications ("
    L"StagingPath TEXT PRIMARY KEY, "
    L"TargetPath TEXT NOT NULL, "
    L"TableName TEXT NOT NULL);";

// The rows of each of the seven event tables, changed in the transaction that changes the table
// and recounted when the service opens the database, so that a reader need not scan them; no
// export reads it.
constexpr wchar_t kCreateTableRowCounts[] =
    L"CREATE TABLE IF NOT EXISTS TableRowCounts ("
    L"TableName TEXT PRIMARY KEY, "
    L"Rows INTEGER NOT NULL);";

}  // namespace

std::vector<std::wstring> CreateTableStatements() {
    return {
        kCreateMachineData,
        kCreateUserInteractions,
        kCreateAppDomainStatistics,
        Utils::FormatWString(kCreateIntelligenceEventsTemplate,
                             ActivityLogDB::kIntelligenceUploadTable),
        Utils::FormatWString(kCreateIntelligenceEventsTemplate,
                             ActivityLogDB::kIntelligenceUXTable),
        kCreatePowerEvents,
        kCreateInstalledSoftware,
        kCreateReadPositions,
        kCreatePendingExportPublications,
        kCreateTableRowCounts,
    };
}

}  // namespace NorvakNetworkTrackingService
