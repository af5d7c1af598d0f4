#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Utils {

// One exported table in memory: a header line and one line per result row, built row by row by
// sqlite3_exec through AddQueryRow and then saved by SaveCSVFileObjectToFileAsUTF8.
//
// Cells are joined by ", ". Header cells are the column names with commas turned into
// underscores. Values of the quoted columns (names matched exactly) are wrapped in apostrophes
// after ReplaceLineBreaks, ReplaceCommas and EscapeApostrophes ("'" becomes "&#34"); a NULL
// there gives two apostrophes. Other values get the first two cleaners; a NULL gives an empty
// cell. Bytes that are not well-formed UTF-8 become U+FFFD, so every saved file is UTF-8.
//
// Lines are held as UTF-8 in large shared blocks, so the memory an export takes follows the size
// of the file it becomes. The header comes from the first row; a query without rows leaves the
// header empty and IsEmpty() true.
//
// Filled by one query on one thread, then only read; no lock of its own. Not copyable, since
// the row views point into the object's own blocks.
class CSVFileObject {
  public:
    explicit CSVFileObject(const std::vector<std::wstring>& quotedColumns);
    CSVFileObject(const CSVFileObject&) = delete;
    CSVFileObject& operator=(const CSVFileObject&) = delete;

    // The sqlite3_exec row callback, with the object as its user argument; a null object is
    // ignored. Always 0, so the query reads on.
    static int AddQueryRow(void* object, int columnCount, char** values, char** columnNames);

    // Appends one result row (values may be null for NULL); sets the header from the first row.
    // Always 0.
    int AddQueryRow(int columnCount, char** values, char** columnNames);

    // True when no row line is held.
    bool IsEmpty() const { return rows_.empty(); }

    // UTF-8 bytes of the header line and all row lines, line ends not counted.
    std::uint64_t GetUTF8Size() const { return header_.size() + rowBytes_; }

    // The header line (UTF-8, no line end); empty until the first row arrives.
    const std::string& Header() const { return header_; }

    // The row lines (UTF-8, no line ends) in the order the query returned them; the views stay
    // valid for the object's lifetime.
    const std::vector<std::string_view>& Rows() const { return rows_; }

  private:
    bool IsQuoted(const char* columnName) const;
    // Copies the finished line into the current block, starting a new one when it is full.
    std::string_view StoreLine(std::string_view line);

    std::set<std::string, std::less<>> quotedColumns_;  // UTF-8 names
    std::string header_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockUsed_ = 0;
    std::size_t blockCapacity_ = 0;
    std::vector<std::string_view> rows_;
    std::uint64_t rowBytes_ = 0;
    std::string line_;        // the row line being built, reused between rows
    std::string headerLine_;  // the header line being built, reused between rows
};

// Writes the header line and every row line, each followed by CR LF, as UTF-8 without a
// byte-order mark into a file of exactly that size at the path (environment references
// expanded), replacing any file there. False, with nothing written, when the object is absent,
// the path empty, or the file cannot be created, sized, mapped or written.
bool SaveCSVFileObjectToFileAsUTF8(const std::shared_ptr<CSVFileObject>& object,
                                   const std::wstring& path);

}  // namespace Utils
