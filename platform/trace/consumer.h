#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/trace/event_types.h"
#include "platform/trace/read_position.h"
#include "platform/types/error.h"
#include "platform/types/guid.h"
#include "platform/types/time.h"

// Reading log files back: the consumer's passes and the schema decoding of each event. The
// reader trusts nothing in a file beyond what its checksums and bounds prove.
namespace Platform::Trace {

// One property of an event's schema.
struct PropertyInfo {
    std::wstring name;
    InType inType = InType::Null;
};

// The schema of one event (TdhGetEventInformation).
struct TraceEventInfo {
    Guid providerId;
    DecodingSource decodingSource = DecodingSource::TraceLogging;
    std::vector<PropertyInfo> topLevelProperties;
};

// One event as a pass delivers it. Valid only during the callback.
struct EventRecord {
    Guid providerId;
    std::string providerName;
    std::string eventName;
    std::uint8_t level = 0;
    std::uint8_t opcode = 0;
    std::uint64_t keyword = 0;
    FileTime timestamp;
    // The record's place in its log-file instance: increasing in the order of writing, one per
    // event (the header event has 0).
    std::uint64_t sequence = 0;
    DecodingSource decodingSource = DecodingSource::TraceLogging;
    // Field descriptions and bytes as recorded, field i at position i of both; read them by
    // position or with the functions below. A reader reuses the record between callbacks, so
    // their storage is kept from event to event.
    std::vector<PropertyInfo> properties;
    std::vector<std::vector<std::uint8_t>> propertyData;
};

// TdhGetEventInformation: the schema as the event records it, with its decoding source (the
// header event answers as Wbem, a manifest-style record as XmlFile); NotFound (1168) for a
// decoding source that carries no schema of its own (WPP, or a value this format does not know).
Error GetEventInformation(const EventRecord& record, TraceEventInfo& info);

// What GetEventInformation answers, without copying the schema: Success when the record's own
// properties and propertyData describe the event, NotFound otherwise.
Error CheckEventSchema(const EventRecord& record);

// TdhGetPropertySize / TdhGetProperty, addressed by property name (first match, array index 0).
// NotFound (1168) for an unknown name; InsufficientBuffer when the buffer is too small.
Error GetPropertySize(const EventRecord& record, const std::wstring& name, std::uint32_t& size);
Error GetProperty(const EventRecord& record, const std::wstring& name, std::uint8_t* buffer,
                  std::uint32_t bufferSize);

// An open log file (OpenTraceW / CloseTrace). The reader remembers from pass to pass which
// blocks of the file's current instance it has checked, so that a pass reads and checks only
// what is new; it delivers what a reader opened for that pass would. Thread-safe: passes run one
// at a time (a callback must not start another pass of the same reader), and Close may be called
// from another thread while Process runs, which then returns soon.
class LogFileReader {
  public:
    // Nothing when the file cannot be opened or is not a log file.
    static std::unique_ptr<LogFileReader> Open(const std::wstring& path);
    ~LogFileReader();

    // ProcessTrace: delivers, in timestamp order (ties in the order they were written), the
    // file's header event (kEventTraceGuid, opcode 0) and then every intact event stamped at or
    // after start. Each pass reads the file at the path as it is now; damaged records and blocks
    // of another session instance are skipped. Returns when the file is exhausted or the reader
    // closed: Success, InvalidHandle after Close, or the error when the path no longer opens as
    // a log file (InvalidData also for a symbolic link, a directory or another non-file at the
    // path). The callback runs on the calling thread.
    Error Process(FileTime start, const std::function<void(const EventRecord&)>& callback);

    // What a pass by position found before it delivers anything.
    struct PassOutline {
        std::uint64_t sessionInstance = 0;
        // The lowest sequence of an intact record in the file; nothing when it holds none.
        std::optional<std::uint64_t> lowestSequence;
    };

    // A pass that skips what a consumer has taken: delivers, in the order they were written
    // (by record sequence, whatever their stamps say), every intact event whose sequence the
    // position has not taken (all of them when the position belongs to another instance),
    // without the header event. Outline runs once first; the callback returns false to end the
    // pass there. Returns as the other Process does. What the reader remembers of complete
    // blocks whose records the position has all taken is let go: a later pass by position does
    // not deliver those records again, whatever its position (give each reader positions that
    // only grow); a pass by time reads the file anew then.
    Error Process(const ReadPosition& position,
                  const std::function<void(const PassOutline&)>& outline,
                  const std::function<bool(const EventRecord&)>& callback);

    void Close();

    // The file's lost-events count as it is now: events a full non-circular file dropped and
    // events consumers found overwritten before they read them. Nothing when the path no longer
    // opens as a log file.
    std::optional<std::uint64_t> EventsLost() const;

  private:
    struct Impl;
    explicit LogFileReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Trace
