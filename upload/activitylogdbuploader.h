#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/activitylogdb.h"
#include "platform/http/http_client.h"
#include "upload/cycle_summary.h"
#include "upload/upload_settings.h"
#include "utils/bg_thread_worker.h"
#include "utils/csv_file_object.h"

namespace NorvakNetworkTrackingService {

// Ordered name and value pairs of a request's query string.
using QueryParameters = std::vector<std::pair<std::wstring, std::wstring>>;

// The service's one background uploader. Once per cycle, on its own thread, it saves the rows
// of earlier days of five tables as CSV files in the activity-log directory (each table's rows
// leave the database in the step that brings its file into the set, see ExportPublisher), posts
// every waiting file over HTTPS, moves a failed file one retry level up (one more leading
// underscore) or deletes it after the last level, and reports the cycle's counts to the server. The
// first cycle comes a drawn delay after Start, then one every interval, measured from the end of
// one cycle to the start of the next.
//
// A stop request (Stop, or the destructor) ends a running cycle early: the transfer in flight
// is aborted and the cycle ends before its next step, so Stop returns within moments whatever
// the network does. The file whose transfer was aborted stays at its level, uncounted; an
// aborted cycle sends no report.
//
// Threads: construct, Start and Stop from the service's threads, one at a time. The cycle and
// the operations below run on the uploader's thread (tests call them directly while the thread
// is not started). During the save phase the thread holds the database lock.
class ActivityLogDBUploader : public Utils::BGThreadWorker {
  public:
    // Takes the four numbers already corrected (interval, delay and file count at least 1,
    // retries at least 0) and reads the upload URLs and transfer settings from the registry.
    // Requests go through the given client, or a libcurl client made from the settings.
    // Completes the export files an earlier run left on their way (under the database lock).
    ActivityLogDBUploader(const std::wstring& productVersion,
                          std::shared_ptr<ActivityLogDB> database,
                          std::int32_t saveAndUploadIntervalSec,
                          std::int32_t initialMaxDelayToStartSec, std::int32_t maxFilesToSave,
                          std::int32_t maxUploadRetries,
                          std::shared_ptr<Platform::Http::Client> client = nullptr);
    ~ActivityLogDBUploader() override;

    // Starts the thread; its first cycle comes after the drawn delay. Does nothing while running.
    // Stop (the worker's) aborts a running cycle and waits for the thread to end.
    void Start();

    // One cycle: the save phase, then the upload pass and the report. Always true.
    bool BackgroundThreadDoWork() override;

    // The drawn delay before the first cycle of every Start: 1 to InitialMaxDelayToStartSec.
    std::int32_t StartDelaySec() const { return startDelaySec_; }

    // --- The save phase --------------------------------------------------------------------

    // Completes what an earlier phase left on its way, then saves each table. True when all
    // five tables were saved, their rows deleted and their files given their names.
    bool SaveTablesToCSV();
    // Deletes the rows of one export's staged, synced file with the callback, in the database's
    // transaction that records the file's publication under the target path, then publishes it.
    // False for an absent export, an empty one, a failed save (the staged file removed), a
    // failed delete (the staged file removed, or left for the next completion when the commit's
    // outcome is unknown) or a publication left for the next completion.
    bool SaveTableToCSV(const std::shared_ptr<Utils::CSVFileObject>& exported,
                        const std::wstring& targetPath,
                        const std::function<bool(const std::wstring&)>& deleteRows,
                        const std::wstring& tableName, const std::wstring& cutOff);
    // The start of the current local day as a time text; empty when it cannot be computed.
    static std::wstring GetCutOffText();
    // The first slot of the path's table and level that no file or directory occupies; empty
    // when all MaxFilesToSave slots are in use.
    std::wstring GetFreeFileName(const std::wstring& slotZeroPath) const;

    // --- The upload pass and the report ----------------------------------------------------

    // Decides from UTCTimeFirstUpload whether this machine uploads, runs the upload pass and
    // sends the report when any level's counts do not cancel out; then writes the cycle's
    // summary (cycle_summary.h).
    void UploadFilesAndReport();
    // Uploads every existing slot of one table at one level; a failed file moves one level up
    // when moveFailedUp, else it is deleted. Successes minus failures; each file is also
    // counted as sent or failed in `files` when given.
    std::int32_t UploadTableFiles(const std::wstring& url, const std::wstring& slotZeroPath,
                                  bool moveFailedUp,
                                  UploadCycleSummary::LevelFiles* files = nullptr);
    // Posts the file with the machine's facts; true when the server answered 200.
    bool UploadFile(const std::wstring& url, const std::wstring& path);
    // Deletes an uploaded or discarded file; a failure is traced and logged.
    bool DeleteFile(const std::wstring& path);

    // --- HTTP transfer ---------------------------------------------------------------------

    // Posts the file as multipart/form-data to the URL's path with the parameters as query
    // string; true only for status 200. Empties the parameters.
    bool PostFileToDestination(const std::wstring& url, const std::wstring& path,
                               QueryParameters& parameters);
    // Sends the parameters in a GET; the status, or -1 when none arrived. Empties the
    // parameters.
    std::int32_t SendInfoToDestination(const std::wstring& url, QueryParameters& parameters);

  private:
    // The upload pass and the report; records what they did in the summary.
    void UploadAndReport(UploadCycleSummary& summary);

    // True once a stop was requested: the cycle ends before its next step.
    bool StopRequested() const { return StopEvent().IsSet(); }

    std::int32_t startDelaySec_;
    const std::int32_t maxFilesToSave_;
    const std::int32_t maxUploadRetries_;
    const std::shared_ptr<ActivityLogDB> database_;
    const std::wstring productVersion_;
    const UploadSettings settings_;
    const std::shared_ptr<Platform::Http::Client> client_;
};

}  // namespace NorvakNetworkTrackingService
