/*
 * Writes entries to the application log and reads them back. A registered source stamps each
 * report with the time, its name and the process id, appends it as one JSON line and copies it to
 * the journal. Reading polls a new follower for the lines and parses each back into an entry. The
 * file locations are resolved under the machine root.
 */
#include "platform/eventlog/event_log.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/eventlog/journal.h"
#include "platform/eventlog/log_file.h"
#include "platform/eventlog/log_follower.h"
#include "platform/root/machine_root.h"
#include "platform/types/text.h"

namespace Platform::EventLog {
namespace {

bool IsControl(wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

std::int64_t NowMicroseconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

}  // namespace

std::optional<Source> Source::Register(std::wstring_view name) {
    if (name.empty() || name.size() > kMaxNameLength)
        return std::nullopt;
    for (wchar_t c : name) {
        if (IsControl(c))
            return std::nullopt;
    }
    // SerializeEntry converts names lossily; a name that passes this strict conversion has nothing
    // to be replaced there.
    if (!TryWideToUtf8(name))
        return std::nullopt;
    return Source(std::wstring(name));
}

bool Source::Report(EntryType type, std::uint16_t category, std::uint32_t eventId,
                    const std::vector<std::wstring>& strings) const {
    Entry entry;
    entry.timeMicroseconds = NowMicroseconds();
    entry.source = name_;
    entry.type = type;
    entry.category = category;
    entry.eventId = eventId;
    entry.strings = strings;
    entry.processId = ::getpid();
    const bool written = detail::AppendLine(SerializeEntry(entry));
    // Runs even when the append failed, and the returned value tells only about the file.
    detail::CopyToJournal(entry);
    return written;
}

std::uint64_t MaxFileBytes() {
    const char* text = std::getenv("NORVAK_EVENTLOG_MAX_BYTES");
    if (text == nullptr)
        return kDefaultMaxFileBytes;
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole text must be a positive decimal number: an empty text, "10MB", "-1", 0 or a number
    // beyond 64 bits selects the default.
    if (error != std::errc() || stop != end || value == 0)
        return kDefaultMaxFileBytes;
    return value;
}

std::filesystem::path LogFilePath() {
    return UnderRoot("var/log/norvak/Application.jsonl");
}

std::filesystem::path RotatedLogFilePath() {
    return UnderRoot("var/log/norvak/Application.jsonl.1");
}

std::vector<Entry> ReadEntries() {
    LogFollower follower;
    std::vector<std::string> lines;
    // A failed poll looks to the caller like an empty log.
    if (follower.Poll(lines) != Error::Success)
        return {};
    std::vector<Entry> entries;
    entries.reserve(lines.size());
    for (const auto& line : lines) {
        // Lines that do not parse are dropped, so one damaged line does not hide the others.
        if (auto entry = ParseEntry(line))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace Platform::EventLog
