#pragma once

#include <string>
#include <vector>

// The layout of "ActivityLog.db". Stateless; any thread.
namespace NorvakNetworkTrackingService {

// The statements that create the tables when missing, in creation order: the seven of the
// events (MachineData, UserInteractions, AppDomainStatistics, IntelligenceEvents_Upload,
// IntelligenceEvents_UX, PowerEvents, InstalledSoftware), then ReadPositions, the consumers'
// read positions, and PendingExportPublications, the export files whose rows are deleted and
// which have yet to take their export name.
std::vector<std::wstring> CreateTableStatements();

}  // namespace NorvakNetworkTrackingService
