#pragma once

#include <string>
#include <vector>

// The layout of "ActivityLog.db". Stateless; any thread.
namespace NorvakNetworkTrackingService {

// The statements that create the seven tables when missing, in creation order: MachineData,
// UserInteractions, AppDomainStatistics, IntelligenceEvents_Upload, IntelligenceEvents_UX,
// PowerEvents, InstalledSoftware.
std::vector<std::wstring> CreateTableStatements();

}  // namespace NorvakNetworkTrackingService
