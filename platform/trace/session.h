#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace/event_types.h"
#include "platform/trace/log_file.h"
#include "platform/trace/read_position.h"
#include "platform/types/error.h"
#include "platform/types/guid.h"

// Trace sessions: named, system-wide, outliving the process that started them. Each session is
// one descriptor file under <root>/run/norvak/trace/, created exclusively and replaced
// atomically; the providers' processes read it to learn which sessions want their events and
// write those events into the session's log file themselves. Every function may be called from
// any thread and process.
namespace Platform::Trace {

// Identifies one running session instance (StartTraceW's handle); 0 is never valid.
using SessionHandle = std::uint64_t;

struct SessionSettings {
    Guid sessionGuid;
    std::wstring logFilePath;         // native path of the log file
    std::uint32_t bufferSizeKb = 64;  // size of one block of the log file
    std::uint32_t maximumFileSizeMb = 10;
    bool circular = true;  // overwrite the oldest blocks at the maximum size
    // Go on writing into an intact log file of the same geometry left by an earlier session of
    // this name, under its instance, so the events it holds stay readable; otherwise (and when
    // false) the file is created anew.
    bool continueLogFile = false;
    // With continueLogFile: what the file's consumer has taken of it (the position it keeps with
    // what it stored). The writers of a continued file go on above these sequences and above
    // every intact record it holds (see GoOnAboveTaken). Not kept in the descriptor.
    ReadPosition takenByConsumer;
};

struct EnabledProvider {
    Guid providerId;
    std::uint8_t level = 0;  // 0: every level
    std::uint64_t matchAnyKeyword = 0;
    std::uint64_t matchAllKeyword = 0;
};

struct SessionInfo {
    std::wstring name;
    SessionHandle handle = 0;
    SessionSettings settings;
    std::vector<EnabledProvider> providers;
};

// StartTraceW: creates the session and its log file (anew, unless the settings continue it; a
// file whose counters cannot be moved above what it and its consumer have used is created anew
// too). The handle is the log file's instance. AlreadyExists (183) when a session of that name
// runs; the handle is set only on success, and `continued`, when given, then says what the
// check of a continued file found (left as it was for a file created anew).
Error StartSession(std::wstring_view name, const SessionSettings& settings, SessionHandle& handle,
                   SequenceCheck* continued = nullptr);

// Starts the running session's log file anew at the same path, under a new instance (so writers
// still holding the old file reopen the new one), when the file has become unusable: damaged,
// truncated, missing, or not a regular file (which is set aside under a dated name first). The
// handle becomes the new instance. WmiInstanceNotFound when no session of that name runs.
Error RenewLogFile(std::wstring_view name, SessionHandle& handle);

// EnableTraceEx2 with ENABLE_PROVIDER: adds or updates the provider in the session. A handle
// that names no running session fails (InvalidHandle).
Error EnableProvider(SessionHandle handle, const EnabledProvider& provider);

// EnableTraceEx2 with DISABLE_PROVIDER.
Error DisableProvider(SessionHandle handle, const Guid& providerId);

// ControlTraceW by name: flush makes everything written so far readable; stop removes the
// session. Both fail with a non-zero status when no session of that name runs. The session's
// settings are returned through info when given.
Error FlushSession(std::wstring_view name, SessionInfo* info = nullptr);
Error StopSession(std::wstring_view name, SessionInfo* info = nullptr);

// The running sessions, in name order.
std::vector<SessionInfo> ListSessions();
std::optional<SessionInfo> FindSession(std::wstring_view name);

}  // namespace Platform::Trace
