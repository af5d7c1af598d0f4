#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
};

// A registered event source (RegisterEventSource / DeregisterEventSource). Move-only; thread-safe
// to report from several threads.
class Source {
public:
    // Nothing when the name cannot be a source: empty, longer than 256 characters, or holding
    // control characters.
    static std::optional<Source> Register(std::wstring_view name);

    // Appends one entry; false when it could not be written to the log file.
    bool Report(EntryType type, std::uint16_t category, std::uint32_t eventId,
                const std::vector<std::wstring>& strings) const;

    const std::wstring& Name() const { return name_; }

private:
    explicit Source(std::wstring name) : name_(std::move(name)) {}
    std::wstring name_;
};

// Path of the current log file under the machine root.
std::filesystem::path LogFilePath();

// Every readable entry, oldest first, from the rotated file and the current one; damaged lines
// are skipped.
std::vector<Entry> ReadEntries();

// Parses one log line; nothing when it is not a valid entry.
std::optional<Entry> ParseEntry(std::string_view line);

// The one-line text form the viewer prints.
std::string FormatEntry(const Entry& entry);

}  // namespace Platform::EventLog
