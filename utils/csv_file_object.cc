#include "utils/csv_file_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/fs/file_writing.h"
#include "platform/fs/system_calls.h"
#include "utils/paths.h"
#include "utils/utf8.h"

namespace Utils {
namespace {

constexpr std::string_view kCellSeparator = ", ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kEscapedApostrophe = "&#34";
// Lines are written in pieces of about this size: large enough that the writes cost little
// beside the query, small enough to stay a fixed part of the service's memory.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr mode_t kCreateMode = 0600;  // exports hold the machine's identity and activity

// Length of the well-formed UTF-8 sequence at the start of bytes, or of its maximal ill-formed
// prefix (at least 1) with well-formed set false.
std::size_t Utf8SequenceLength(std::string_view bytes, bool& wellFormed) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        wellFormed = false;
        return 1;
    }
    std::size_t taken = 1;
    for (; taken < length && taken < bytes.size(); ++taken) {
        const auto next = static_cast<unsigned char>(bytes[taken]);
        if (next < low || next > high)
            break;
        low = 0x80;
        high = 0xBF;
    }
    wellFormed = taken == length;
    return taken;
}

// True for the ASCII bytes the cleaners change.
bool NeedsCleaning(char c, bool quoted) {
    return c == '\r' || c == '\n' || c == ',' || (c == '\'' && quoted);
}

// Appends the value after ReplaceLineBreaks (CR and LF each become a blank), ReplaceCommas
// (',' becomes '_') and, for quoted columns, EscapeApostrophes ("'" becomes "&#34"). None of
// the replacements holds a character a later cleaner changes, so one pass gives what the three
// in order give. Runs of bytes that stay as they are go in with one append.
void AppendCleaned(std::string& line, std::string_view value, bool quoted) {
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t run = i;
        while (run < value.size() && static_cast<unsigned char>(value[run]) < 0x80 &&
               !NeedsCleaning(value[run], quoted))
            ++run;
        line.append(value.substr(i, run - i));
        i = run;
        if (i == value.size())
            break;
        const char c = value[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            bool wellFormed = false;
            const std::size_t length = Utf8SequenceLength(value.substr(i), wellFormed);
            line.append(wellFormed ? value.substr(i, length) : kReplacementCharacter);
            i += length;
            continue;
        }
        if (c == '\r' || c == '\n')
            line.push_back(' ');
        else if (c == ',')
            line.push_back('_');
        else
            line.append(kEscapedApostrophe);
        ++i;
    }
}

void AppendHeaderCell(std::string& line, std::string_view name) {
    const std::size_t start = line.size();
    line.append(name);
    std::replace(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), ',', '_');
}

}  // namespace

CSVFileObject::CSVFileObject(const std::vector<std::wstring>& quotedColumns,
                             const std::wstring& path)
    : path_(ExpandPath(path)) {
    for (const auto& name : quotedColumns)
        quotedColumns_.insert(ToUTF8(name));
}

CSVFileObject::~CSVFileObject() {
    if (!saved_)
        Fail();
}

int CSVFileObject::AddQueryRow(void* object, int columnCount, char** values, char** columnNames) {
    if (object == nullptr)
        return 0;
    return static_cast<CSVFileObject*>(object)->AddQueryRow(columnCount, values, columnNames);
}

int CSVFileObject::AddQueryRow(int columnCount, char** values, char** columnNames) {
    if (failed_ || saved_)
        return 1;
    ++rows_;
    if (!file_.Valid()) {
        if (!OpenFile()) {
            Fail();
            return 1;
        }
        for (int column = 0; column < columnCount; ++column) {
            if (column > 0)
                buffer_.append(kCellSeparator);
            const char* name = columnNames != nullptr ? columnNames[column] : nullptr;
            AppendHeaderCell(buffer_, name != nullptr ? name : "");
        }
        buffer_.append(kLineEnd);
    }
    for (int column = 0; column < columnCount; ++column) {
        if (column > 0)
            buffer_.append(kCellSeparator);
        const char* name = columnNames != nullptr ? columnNames[column] : nullptr;
        const char* value = values != nullptr ? values[column] : nullptr;
        const bool quoted = name != nullptr && IsQuoted(name);
        if (quoted)
            buffer_.push_back('\'');
        if (value != nullptr)
            AppendCleaned(buffer_, value, quoted);
        if (quoted)
            buffer_.push_back('\'');
    }
    buffer_.append(kLineEnd);
    if (buffer_.size() >= kBufferSize && !WriteBuffer()) {
        Fail();
        return 1;
    }
    return 0;
}

bool CSVFileObject::Finish() {
    if (saved_ || rows_ == 0)
        return !failed_;
    if (failed_)
        return false;
    if (!WriteBuffer() || Platform::Fs::Sync(file_.Get()) != Platform::Error::Success ||
        !file_.Close()) {
        Fail();
        return false;
    }
    saved_ = true;
    return true;
}

bool CSVFileObject::IsQuoted(const char* columnName) const {
    return quotedColumns_.find(std::string_view(columnName)) != quotedColumns_.end();
}

bool CSVFileObject::OpenFile() {
    const auto native = ToFileSystemPath(path_);
    if (!native)
        return false;
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are accepted below.
    Platform::UniqueFd file(Platform::Fs::Calls().open(
        native->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, kCreateMode));
    struct stat info {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Whoever holds the file keeps it; a replaced file is emptied only once it is ours.
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0 ||
        Platform::Fs::Calls().ftruncate(file.Get(), 0) != 0)
        return false;
    file_ = std::move(file);
    ownsFile_ = true;
    buffer_.reserve(kBufferSize + kBufferSize / 4);
    return true;
}

bool CSVFileObject::WriteBuffer() {
    const bool written = Platform::Fs::WriteAll(file_.Get(), buffer_) == Platform::Error::Success;
    buffer_.clear();
    return written;
}

void CSVFileObject::Fail() {
    failed_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    file_.Close();
    // Only a file this object emptied is removed; one it could not take belongs to someone else.
    if (ownsFile_) {
        if (const auto native = ToFileSystemPath(path_))
            Platform::Fs::Calls().unlink(native->c_str());
        ownsFile_ = false;
    }
}

}  // namespace Utils
