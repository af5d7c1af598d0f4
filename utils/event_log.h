#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/eventlog/event_log.h"

// Event-log entries of the service: the source it writes under, the kinds of entry it writes,
// and the calls that write an entry. Stateless; safe from any thread.
namespace Utils {

// Source of every entry the service writes.
inline constexpr wchar_t kEventSourceName[] = L"Norvak Analytics Service";

// Categories.
inline constexpr std::uint16_t kCategoryNone = 0;      // the service framework's own entries
inline constexpr std::uint16_t kCategoryService = 1;   // start and stop
inline constexpr std::uint16_t kCategoryDatabase = 2;  // database failures
inline constexpr std::uint16_t kCategoryFile = 3;      // export-file failures
inline constexpr std::uint16_t kCategoryUpload = 4;    // upload and report failures

// Event IDs.
inline constexpr std::uint32_t kEventIdNone = 0;               // the service framework's own
inline constexpr std::uint32_t kEventIdServiceLifecycle = 16;  // "Service Starting"/"Stopping"
inline constexpr std::uint32_t kEventIdFailure = 20;           // every failure entry

// Registers the source, reports one entry with the message as its only string and deregisters
// the source again. False when the source cannot be registered (nothing is written then) or the
// entry could not be written.
bool WriteEventLog(const std::wstring& message, Platform::EventLog::EntryType type,
                   std::uint16_t category, std::uint32_t eventId, const std::wstring& sourceName);
// The same with the further strings after the message.
bool WriteEventLog(const std::wstring& message, const std::vector<std::wstring>& furtherStrings,
                   Platform::EventLog::EntryType type, std::uint16_t category,
                   std::uint32_t eventId, const std::wstring& sourceName);

// An error entry with the failure event ID under the service's own source: how the database and
// the uploader report what an operator should see. False as WriteEventLog.
bool WriteFailureEntry(const std::wstring& message, std::uint16_t category);

}  // namespace Utils
