#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/trace/event_types.h"
#include "platform/trace/provider.h"
#include "platform/types/error.h"
#include "platform/types/guid.h"
#include "platform/types/time.h"

// The log file of one session: a header, then fixed-size blocks whose slot is their sequence
// number modulo the block count, so a circular file overwrites its oldest whole block when it
// reaches its maximum size. Written by the provider processes themselves, serialised by a lock
// that a crashed writer cannot leave held; each record carries its length, a sequence number
// and a CRC32C, each block the session instance it belongs to. Read by LogFileReader
// (consumer.h).
namespace Platform::Trace {

struct LogFileSettings {
    std::uint64_t sessionInstance = 0;  // random per start; blocks of older instances are stale
    Guid sessionGuid;
    std::wstring sessionName;
    std::uint32_t blockSizeBytes = 64 * 1024;
    std::uint64_t maximumFileSizeBytes = 10ull * 1024 * 1024;
    bool circular = true;
};

// Creates the file anew (replacing any file of that name) with its header and header event.
Error CreateLogFile(const std::wstring& path, const LogFileSettings& settings);

// An open log file for appending; safe to use from several threads and processes at once.
class LogFileWriter {
  public:
    // Nothing when the file is missing or not a log file of the expected instance.
    static std::unique_ptr<LogFileWriter> Open(const std::wstring& path,
                                               std::uint64_t sessionInstance);
    ~LogFileWriter();

    // Appends one event. The timestamp is the descriptor's, or the facility's clock made
    // strictly increasing within the file. InsufficientBuffer when the record does not fit in a
    // block; a full non-circular file drops the event (DiskFull-style status).
    Error Append(const Guid& providerId, std::string_view providerName,
                 const EventDescriptor& descriptor, const EventFields& fields);

    // Makes everything appended so far visible to readers (msync/fsync as the format needs).
    Error Flush();

  private:
    struct Impl;
    explicit LogFileWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Trace
