#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/trace/read_position.h"
#include "platform/trace/session.h"
#include "platform/types/guid.h"
#include "utils/trace_properties.h"

namespace Utils {

// Controls one named trace session: creates it, enables providers in it, flushes and stops it.
// Sessions are machine-wide and outlive the process that started them, so a session left
// running by an earlier run answers AlreadyExists until it is stopped. Progress and failures go
// to standard output as diagnostics only.
//
// Threads: one thread at a time; the object holds no lock.
class ETWControllerHelper {
  public:
    // Creates the directory of the log file (with every missing parent) when a path is given.
    ETWControllerHelper(const std::wstring& sessionName, const std::wstring& logFilePath,
                        bool realTime, const Platform::Guid& sessionGuid,
                        std::uint32_t maximumFileSizeMb);
    // Flushes and stops the session as StopTracing does when this controller started it and
    // has not stopped it since. A session of the name that another process runs (the service,
    // while its binary is run once more to register it) is left alone.
    virtual ~ETWControllerHelper();

    ETWControllerHelper(const ETWControllerHelper&) = delete;
    ETWControllerHelper& operator=(const ETWControllerHelper&) = delete;

    // Creates the session, going on with the log file an earlier session of the name left when
    // it is intact and of the same geometry, and enables each provider at the level, reporting
    // each failed provider on standard output. With restartIfExists, a running session of the
    // same name that writes that file with these settings is taken over as it is; any other is
    // stopped and created anew. A file gone on with, either way, has its writers go on above
    // every sequence its consumer has taken and every intact record it holds (a header older
    // than both after a power cut is reported once in the event log, as a warning). A log file
    // found unusable (damaged, cut short, not a regular file, its writers' shared state
    // overwritten) that the start replaces is reported in the event log, once per episode (see
    // unusable_log_file.h). The list is empty on return. The status is that of the last
    // provider, or that of the creation when the list was empty.
    std::uint32_t StartTracing(std::uint8_t level, std::vector<Platform::Guid>& providers,
                               bool restartIfExists);

    // Flushes, then stops the session; the status of the stop (non-zero when none runs).
    std::uint32_t StopTracing();

    // Starts the running session's log file anew under a new instance, for a file that has
    // become unusable; false when the session does not run or no file could be made. Called
    // between StartTracing and StopTracing, from one thread at a time like the rest.
    bool RenewLogFile();

    // Where StartTracing learns what the log file's consumer has taken of it (the position kept
    // with what it stored); without it, nothing is taken. Set before StartTracing.
    void SetTakenSequences(std::function<Platform::Trace::ReadPosition()> source) {
        takenSequences = std::move(source);
    }

    const TraceProperties& Properties() const { return traceProperties; }
    Platform::Trace::SessionHandle SessionHandle() const { return sessionHandle; }

  private:
    Platform::Guid sessionGuid;
    std::wstring sessionName;
    std::wstring logFilePath;
    bool realTime;
    Platform::Trace::SessionHandle sessionHandle = 0;
    bool runsSessionStartedHere = false;
    TraceProperties traceProperties;
    std::function<Platform::Trace::ReadPosition()> takenSequences;
};

}  // namespace Utils
