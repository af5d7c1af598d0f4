#include "utils/csv_file_object.h"

#include <algorithm>
#include <cstring>

#include "utils/mapped_file.h"
#include "utils/utf8.h"

namespace Utils {
namespace {

constexpr std::string_view kCellSeparator = ", ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kEscapedApostrophe = "&#34";
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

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

// Appends the value after ReplaceLineBreaks (CR and LF each become a blank), ReplaceCommas
// (',' becomes '_') and, for quoted columns, EscapeApostrophes ("'" becomes "&#34"). None of
// the replacements holds a character a later cleaner changes, so one pass gives what the three
// in order give.
void AppendCleaned(std::string& line, std::string_view value, bool quoted) {
    for (std::size_t i = 0; i < value.size();) {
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
        else if (c == '\'' && quoted)
            line.append(kEscapedApostrophe);
        else
            line.push_back(c);
        ++i;
    }
}

void AppendHeaderCell(std::string& line, std::string_view name) {
    const std::size_t start = line.size();
    line.append(name);
    std::replace(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), ',', '_');
}

}  // namespace

CSVFileObject::CSVFileObject(const std::vector<std::wstring>& quotedColumns) {
    for (const auto& name : quotedColumns)
        quotedColumns_.insert(ToUTF8(name));
}

int CSVFileObject::AddQueryRow(void* object, int columnCount, char** values, char** columnNames) {
    if (object == nullptr)
        return 0;
    return static_cast<CSVFileObject*>(object)->AddQueryRow(columnCount, values, columnNames);
}

int CSVFileObject::AddQueryRow(int columnCount, char** values, char** columnNames) {
    const bool needHeader = header_.empty();
    headerLine_.clear();
    line_.clear();
    for (int column = 0; column < columnCount; ++column) {
        if (column > 0) {
            line_.append(kCellSeparator);
            if (needHeader)
                headerLine_.append(kCellSeparator);
        }
        const char* name = columnNames != nullptr ? columnNames[column] : nullptr;
        if (name == nullptr)
            name = "";
        if (needHeader)
            AppendHeaderCell(headerLine_, name);
        const char* value = values != nullptr ? values[column] : nullptr;
        const bool quoted = IsQuoted(name);
        if (quoted)
            line_.push_back('\'');
        if (value != nullptr)
            AppendCleaned(line_, value, quoted);
        if (quoted)
            line_.push_back('\'');
    }
    if (needHeader)
        header_ = headerLine_;
    rows_.push_back(StoreLine(line_));
    rowBytes_ += line_.size();
    return 0;
}

bool CSVFileObject::IsQuoted(const char* columnName) const {
    return quotedColumns_.find(std::string_view(columnName)) != quotedColumns_.end();
}

std::string_view CSVFileObject::StoreLine(std::string_view line) {
    if (line.empty())
        return {};
    if (blocks_.empty() || blockCapacity_ - blockUsed_ < line.size()) {
        blockCapacity_ = std::max(kBlockSize, line.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockCapacity_));
        blockUsed_ = 0;
    }
    char* stored = blocks_.back().get() + blockUsed_;
    std::memcpy(stored, line.data(), line.size());
    blockUsed_ += line.size();
    return {stored, line.size()};
}

bool SaveCSVFileObjectToFileAsUTF8(const std::shared_ptr<CSVFileObject>& object,
                                   const std::wstring& path) {
    if (!object || path.empty())
        return false;
    const std::uint64_t size =
        object->GetUTF8Size() + kLineEnd.size() * (object->Rows().size() + 1);

    MappedFile file;
    file.Open(path, /*readOnly=*/false, /*openExisting=*/false, size);
    if (file.Data() == nullptr || file.ViewSize() != size)
        return false;
    // The file's blocks were reserved by the open; a program ignoring the lock could still have
    // cut it short since, and a page written past its end would raise SIGBUS.
    if (file.Size() < size)
        return false;

    std::uint8_t* out = file.Data();
    const auto writeLine = [&out](std::string_view line) {
        if (!line.empty())
            std::memcpy(out, line.data(), line.size());
        out += line.size();
        std::memcpy(out, kLineEnd.data(), kLineEnd.size());
        out += kLineEnd.size();
    };
    writeLine(object->Header());
    for (const auto line : object->Rows())
        writeLine(line);
    return file.Flush();
}

}  // namespace Utils
