// The collection and upload switches of the service module.
#include "machine/machine_facts.h"
#include "platform/types/variant.h"
#include "service/service_module.h"
#include "settings/collection_bits.h"
#include "settings/service_names.h"
#include "settings/setting_definitions.h"
#include "settings/setting_reader.h"

namespace NorvakNetworkTrackingService {

using Settings::kCollectAppDomainStatistics;
using Settings::kCollectUserInteractions;
using Settings::kKeepIntelligenceForUpload;

bool CNorvakNetworkTrackingServiceModule::ReadDataCollection() {
    const bool read = GetUTCTimeFirstUpload() != kUploadRefusedByServer;
    if (read) {
        collectionSwitches_ = static_cast<std::uint32_t>(Settings::Read(Settings::kDataCollection));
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
    uploadingSwitch_ = static_cast<std::uint32_t>(Settings::Read(Settings::kDataUploading));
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
