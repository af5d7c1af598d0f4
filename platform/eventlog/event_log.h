#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The machine's event log. The record of truth is <root>/var/log/norvak/Application.jsonl: one
// JSON line per entry, appended under a lock, rotated at a size limit so it cannot fill the
// disk. A best-effort copy goes to the systemd journal where one runs.
namespace Platform::EventLog {

enum class EntryType : std::uint16_t {
    Success = 0,
    Error = 1,
    Warning = 2,
    Information = 4,
    AuditSuccess = 8,
    AuditFailure = 16,
};

struct Entry {
    std::int64_t timeMicroseconds = 0;  // UTC, since 1970
    std::wstring source;
    EntryType type = EntryType::Information;
    std::uint16_t category = 0;
    std::uint32_t eventId = 0;
    std::vector<std::wstring> strings;
    std::int64_t processId = 0;

    bool operator==(const Entry&) const = default;
};

// A registered event source (RegisterEventSource / DeregisterEventSource). Move-only; thread-safe
// to report from several threads. Deregistration is the end of the object's life; it holds no
// system resource.
class Source {
  public:
    // Longest name a source may have, in characters.
    static constexpr std::size_t kMaxNameLength = 256;

    // Nothing when the name cannot be a source: empty, longer than 256 characters, or holding
    // control characters or values that are not Unicode characters.
    static std::optional<Source> Register(std::wstring_view name);

    Source(Source&&) = default;
    Source& operator=(Source&&) = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Appends one entry stamped with the current time and process ID; false when it could not be
    // written to the log file. Text that is not valid Unicode is written with U+FFFD in its place.
    bool Report(EntryType type, std::uint16_t category, std::uint32_t eventId,
                const std::vector<std::wstring>& strings) const;

    const std::wstring& Name() const { return name_; }

  private:
    explicit Source(std::wstring name) : name_(std::move(name)) {}
    std::wstring name_;
};

// Size at which the log file is rotated into Application.jsonl.1 (the one older generation
// kept, replacing the previous one): NORVAK_EVENTLOG_MAX_BYTES when it holds a positive decimal
// number, else kDefaultMaxFileBytes. Read at every write. A file only grows past the limit when
// it holds a single entry larger than the limit.
inline constexpr std::uint64_t kDefaultMaxFileBytes = 8 * 1024 * 1024;
std::uint64_t MaxFileBytes();

// Path of the current log file under the machine root.
std::filesystem::path LogFilePath();

// Path of the older generation the rotation keeps.
std::filesystem::path RotatedLogFilePath();

// Every readable entry, oldest first, from the rotated file and the current one; damaged lines
// are skipped. Empty when there is no log yet or it cannot be read.
std::vector<Entry> ReadEntries();

// Parses one log line (without its line break); nothing when it is not a valid entry.
std::optional<Entry> ParseEntry(std::string_view line);

// The JSON line of an entry (without its line break), as the log file holds it.
std::string SerializeEntry(const Entry& entry);

// The one-line text form the viewer prints: local time, type name, source, category, event ID
// and the strings, with control characters in the texts escaped so that an entry always stays
// on one line and cannot drive a terminal.
std::string FormatEntry(const Entry& entry);

// Name of an entry type as the viewer shows it ("Error", "Audit Success", ...); the number for
// a type outside the enumeration.
std::string TypeName(EntryType type);

}  // namespace Platform::EventLog
