#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/trace/event_types.h"
#include "platform/trace/provider.h"
#include "platform/trace/read_position.h"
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
    std::uint32_t fileMode = 0600;  // permission bits of the new file
};

// Creates the file anew (replacing any file of that name atomically: writers still holding the
// old file go on writing into it unseen) with its header; the reader presents that header as the
// file's header event. The file holds at most maximumFileSizeBytes: the header and as many whole
// blocks as fit. InvalidParameter for a block size outside 1 KiB-64 MiB or not a multiple of 8,
// a maximum size without room for one block, or a session name beyond 1024 UTF-16 units;
// otherwise the file system's error.
Error CreateLogFile(const std::wstring& path, const LogFileSettings& settings);

// Keeps an existing log file for a new session instead of creating it anew, so that the events
// it holds stay readable and its sequences go on: when the file at the path is an intact log
// file of the geometry and session name the settings give (settings.sessionInstance is ignored)
// and its writers' lock can be taken, `instance` becomes the file's instance. InvalidData for a
// file that does not qualify, Timeout for a lock that stays held (a writer that died with it
// before the machine restarted), otherwise the file system's error.
Error ContinueLogFile(const std::wstring& path, const LogFileSettings& settings,
                      std::uint64_t& instance);

// What a check of a continued log file found of the record sequences its writers go on from.
struct SequenceCheck {
    std::uint64_t headerNext = 0;                // the next one, as the header said
    std::optional<std::uint64_t> highestRecord;  // of the intact records the file holds
    std::optional<std::uint64_t> highestTaken;   // of those the consumer's position has taken
    std::uint64_t next = 0;                      // the next one the writers use now
    // Whether the writers were moved on: the header was behind the records or the position.
    bool raised = false;
};

// Before the writers of a kept log file go on: has them go on above every sequence `taken` holds
// (a consumer's position, when it belongs to the file's instance) and every intact record the
// file holds, when its header says they would use one of those next. The header is never
// trusted for this: every block is scanned for intact records. After a power cut the header on
// the disk can be older than the blocks written after it and than what the consumer stored of
// them; writers going on from it would give new events sequences the position has taken, or
// that records in the file already carry. The new sequences begin in a new block, after every
// intact block, so that nothing the file still holds is written over. Done under the writers'
// lock, so that no append comes between the check and the change. InvalidData when the file is
// not a log file of `instance` or its writers' counters are damaged (or a record's sequence
// leaves none above it), Timeout for a lock that stays held, otherwise the file system's error.
Error GoOnAboveTaken(const std::wstring& path, std::uint64_t instance, const ReadPosition& taken,
                     SequenceCheck& check);

// An open log file for appending. Safe to use from several threads and processes at once: the
// file is mapped shared and appends serialise on a robust process-shared mutex in its header, so
// a writer that dies holding it costs at most the record it was writing. A burst of events
// costs no system call per event: only a new block, and a look at the file's length when the
// process's last look is older than a moment (see Append).
class LogFileWriter {
  public:
    // Nothing when the file is missing or not a log file of the expected instance.
    static std::unique_ptr<LogFileWriter> Open(const std::wstring& path,
                                               std::uint64_t sessionInstance);
    ~LogFileWriter();

    // Appends one event. The timestamp is the descriptor's, or the facility's clock as this
    // writer read it (so after the clock was set back, earlier than the events before it; the
    // record sequence gives the order of writing). InsufficientBuffer when the record does not fit
    // in a block; InvalidParameter when a name is longer than 65535 bytes, there are more than
    // 65535 fields or a field's bytes are malformed for its in-type; DiskFull when a full
    // non-circular file or a full disk drops the event (the file counts it); InvalidData when the
    // file was shrunk below its header or the writers' counters were overwritten; Timeout when the
    // lock stays held for seconds. A file shrunk or a disk full is an error, never a signal, except
    // in one window: the process looks at the file's length again only when its last look is more
    // than 2 microseconds old (and when the current block lies beyond what it saw), so a shrink
    // that lands within 2 microseconds after a look, while this process appends, is not caught.
    Error Append(const Guid& providerId, std::string_view providerName,
                 const EventDescriptor& descriptor, const EventFields& fields);

    // Readers see every append at once; this writes the appended bytes to the disk as well: the
    // header and every block from the first one the consumer has not said it stored (the whole
    // file when it has said nothing).
    Error Flush();

    // Adds to the file's lost-events count: events a consumer found overwritten before it could
    // read them.
    Error CountLost(std::uint64_t events);

    // Whether writers can still append: the file holds its header and the writers' lock and
    // counters are intact. InvalidData when they are not (the file must be started anew).
    Error CheckSharedState() const;

  private:
    struct Impl;
    explicit LogFileWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Trace
