// The collection and upload switches of the service module.
#include "platform/types/variant.h"
#include "service/machine_facts.h"
#include "service/service_module.h"
#include "service/service_names.h"
#include "utils/registry.h"

namespace NorvakNetworkTrackingService {
namespace {

// Bits of DataCollection.
constexpr std::uint32_t kCollectUserInteractions = 2;
constexpr std::uint32_t kCollectAppDomainStatistics = 4;
constexpr std::uint32_t kKeepIntelligenceForUpload = 8;

}  // namespace

bool CNorvakNetworkTrackingServiceModule::ReadDataCollection() {
    const bool read = GetUTCTimeFirstUpload() != kUploadRefusedByServer;
    if (read) {
        collectionSwitches_ = static_cast<std::uint32_t>(Utils::ReadRegistryDWORD(
            Utils::RegistryRoot::LocalMachine, kProductKey, kDataCollectionValue, 0));
    }
    if (database_)
        database_->SetIntelligenceUploadEnabled(
            (collectionSwitches_ & kKeepIntelligenceForUpload) != 0);
    return read;
}

void CNorvakNetworkTrackingServiceModule::EvaluateDataCollection() {
    if (ReadDataCollection())
        ApplyCollectionSwitches();
}

void CNorvakNetworkTrackingServiceModule::ApplyCollectionSwitches() {
    // One marker row per process, the first time the user-interaction bit is seen.
    if (!markerWritten_ && (collectionSwitches_ & kCollectUserInteractions) && database_) {
        const Platform::Variant zero = Platform::Variant::FromInt(0);
        database_->TableInsertIntoUserInteractions(serviceStartTime_, L"", 0, 0, 0, zero, zero,
                                                   zero, zero);
        markerWritten_ = true;
    }

    if (collectionSwitches_ & kCollectAppDomainStatistics) {
        appDomainStatisticsSession_.Start();
    } else {
        appDomainStatisticsSession_.Stop();
    }
    if (collectionSwitches_ & kCollectUserInteractions) {
        userInteractionSession_.Start();
    } else {
        userInteractionSession_.Stop();
    }
}

void CNorvakNetworkTrackingServiceModule::EvaluateDataUploading() {
    uploadingSwitch_ = static_cast<std::uint32_t>(Utils::ReadRegistryDWORD(
        Utils::RegistryRoot::LocalMachine, kServiceConfigKey, kDataUploadingValue, 1));
    if (!uploader_)
        return;
    if (uploadingSwitch_ != 0) {
        uploader_->Start();
    } else {
        uploader_->Stop();
    }
}

void CNorvakNetworkTrackingServiceModule::OnSwitchChanged(std::uint32_t id) {
    if (id == kDataCollectionWatchId) {
        EvaluateDataCollection();
    } else if (id == kDataUploadingWatchId) {
        EvaluateDataUploading();
    }
}

}  // namespace NorvakNetworkTrackingService
