#pragma once

#include <array>
#include <string>
#include <vector>

// The layout of "ActivityLog.db". Stateless; any thread.
namespace NorvakNetworkTrackingService {

// The seven tables of the events, in creation order.
inline constexpr std::array<const char*, 7> kEventTables{
    "MachineData",           "UserInteractions", "AppDomainStatistics", "IntelligenceEvents_Upload",
    "IntelligenceEvents_UX", "PowerEvents",      "InstalledSoftware"};

// The statements that create the tables when missing, in creation order: the seven of the
// events, then ReadPositions, the consumers' read positions, PendingExportPublications, the
// export files whose rows are deleted and which have yet to take their export name, and
// TableRowCounts, the rows of each event table (TableName, Rows).
std::vector<std::wstring> CreateTableStatements();

}  // namespace NorvakNetworkTrackingService
