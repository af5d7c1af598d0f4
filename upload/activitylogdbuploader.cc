// The uploader's object and schedule: construction with its settings and drawn delay, Start,
// Stop and one cycle.
#include "upload/activitylogdbuploader.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <random>

#include "upload/export_publisher.h"
#include "upload/upload_log.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {
namespace {

// The worker takes its interval in signed 32-bit milliseconds; longer intervals are cut to the
// longest it can wait (about 24.8 days).
std::int32_t IntervalMs(std::int32_t seconds) {
    const std::int64_t ms = std::int64_t{seconds} * 1000;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

// A value of 0 to 32767 from a generator seeded with the current time in seconds.
std::int32_t DrawOnce() {
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    return std::uniform_int_distribution<std::int32_t>(0, 32767)(generator);
}

std::shared_ptr<Platform::Http::Client> ClientOrDefault(
    std::shared_ptr<Platform::Http::Client> client, const UploadSettings& settings) {
    if (client)
        return client;
    return Platform::Http::MakeClient(settings.transfer);
}

}  // namespace

ActivityLogDBUploader::ActivityLogDBUploader(const std::wstring& productVersion,
                                             std::shared_ptr<ActivityLogDB> database,
                                             std::int32_t saveAndUploadIntervalSec,
                                             std::int32_t initialMaxDelayToStartSec,
                                             std::int32_t maxFilesToSave,
                                             std::int32_t maxUploadRetries,
                                             std::shared_ptr<Platform::Http::Client> client)
    : BGThreadWorker(IntervalMs(saveAndUploadIntervalSec), /*workFirst=*/true),
      startDelaySec_(initialMaxDelayToStartSec),
      maxFilesToSave_(maxFilesToSave),
      maxUploadRetries_(maxUploadRetries),
      database_(std::move(database)),
      productVersion_(productVersion),
      settings_(ReadUploadSettings()),
      client_(ClientOrDefault(std::move(client), settings_)) {
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
               L"ActivityLogDBUploader Initialization --  file %ls lTimeoutSec %ld "
               L"lWaitBeforeStartingSec %ld lMaxFilesToSave %ld",
               database_ ? database_->DatabasePath() : std::wstring(), saveAndUploadIntervalSec,
               initialMaxDelayToStartSec, maxFilesToSave);
    // The caller guarantees a delay bound of at least 1.
    startDelaySec_ = DrawOnce() % std::max(initialMaxDelayToStartSec, 1) + 1;
    // Export files that a crash left between the database and their names are completed before
    // anything looks at the activity-log directory, uploading on or off.
    if (database_) {
        const ActivityLogDB::DatabaseLock lock = database_->LockDatabase();
        ExportPublisher(*database_, maxFilesToSave_).CompletePending();
    }
}

ActivityLogDBUploader::~ActivityLogDBUploader() {
    Stop();
}

void ActivityLogDBUploader::Start() {
    StartWithDelay(startDelaySec_ * 1000, /*wait=*/false);
}

bool ActivityLogDBUploader::BackgroundThreadDoWork() {
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
               L"ActivityLogDBUploader::BackgroundThreadDoWork  Running >>>>>>>>>>");
    SaveTablesToCSV();
    if (!StopRequested())
        UploadFilesAndReport();
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
               L"ActivityLogDBUploader::BackgroundThreadDoWork  Ending  <<<<<<<<<<");
    return true;
}

}  // namespace NorvakNetworkTrackingService
