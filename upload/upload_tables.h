#pragma once

#include <array>
#include <string>

#include "db/activitylogdb.h"
#include "upload/upload_settings.h"

// The five uploadable tables in the order every step of a cycle handles them: what their
// messages, files, exports, deletes, URLs and report parameters are called.
namespace NorvakNetworkTrackingService {

struct UploadTable {
    const wchar_t* name;             // in messages
    const wchar_t* baseFileName;     // slot 0 at level 0
    const wchar_t* reportParameter;  // the result text's name in the report
    // Writes the rows older than the cut-off to the CSV file at the path.
    std::shared_ptr<Utils::CSVFileObject> (ActivityLogDB::*exportRows)(const std::wstring& cutOff,
                                                                       const std::wstring& path);
    bool (ActivityLogDB::*deleteRows)(const std::wstring&);
    std::wstring UploadSettings::*url;
};

inline constexpr std::size_t kUploadTableCount = 5;

inline const std::array<UploadTable, kUploadTableCount> kUploadTables{{
    {L"UserInteractions", L"ActivityLog_UserInteractions.csv", L"UserInteraction",
     &ActivityLogDB::ExportUserInteractions, &ActivityLogDB::DeleteExportedUserInteractions,
     &UploadSettings::userInteractionsUrl},
    {L"AppDomainStatistics", L"ActivityLog_AppDomainStatistics.csv", L"AppDomainStatistics",
     &ActivityLogDB::ExportAppDomainStatistics, &ActivityLogDB::DeleteExportedAppDomainStatistics,
     &UploadSettings::appDomainStatisticsUrl},
    {L"IntelligenceEvents", L"ActivityLog_IntelligenceEvents.csv", L"IntelligenceEvents",
     &ActivityLogDB::ExportIntelligenceEvents, &ActivityLogDB::DeleteExportedIntelligenceEvents,
     &UploadSettings::intelligenceEventsUrl},
    {L"InstalledSoftware", L"ActivityLog_InstalledSoftware.csv", L"InstalledSoftware",
     &ActivityLogDB::ExportInstalledSoftware, &ActivityLogDB::DeleteExportedInstalledSoftware,
     &UploadSettings::installedSoftwareUrl},
    {L"PowerEvents", L"ActivityLog_PowerEvents.csv", L"PowerEvents",
     &ActivityLogDB::ExportPowerEvents, &ActivityLogDB::DeleteExportedPowerEvents,
     &UploadSettings::powerEventsUrl},
}};

}  // namespace NorvakNetworkTrackingService
