#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/unique_fd.h"

namespace Utils {

// One exported table written to its file while the query runs: sqlite3_exec hands each result
// row to AddQueryRow, which turns it into a line and appends it to a buffer of bounded size that
// goes to the file whenever it fills, so the memory an export takes does not follow the size of
// the file. Finish writes the rest and syncs the file.
//
// Cells are joined by ", ", lines end in CR LF, the file is UTF-8 without a byte-order mark.
// The header line holds the column names of the first row with commas turned into underscores.
// Values of the quoted columns (names matched exactly) are wrapped in apostrophes after
// ReplaceLineBreaks, ReplaceCommas and EscapeApostrophes ("'" becomes "&#34"); a NULL there gives
// two apostrophes. Other values get the first two cleaners; a NULL gives an empty cell. Bytes
// that are not well-formed UTF-8 become U+FFFD.
//
// The file (mode 0600, less the umask) is created at the first row, replacing any file at the
// path, and held with an exclusive lock like every writer of an export; a query without rows
// creates none. A file that was started but not finished (a failed write or sync, a query that
// stopped, an object destroyed before Finish) is removed, so nothing at the path is ever taken
// for a whole export that is not one.
//
// Filled by one query on one thread; no lock of its own. Not copyable: it owns the file.
class CSVFileObject {
  public:
    // Lines go to the path (environment references expanded).
    CSVFileObject(const std::vector<std::wstring>& quotedColumns, const std::wstring& path);
    ~CSVFileObject();
    CSVFileObject(const CSVFileObject&) = delete;
    CSVFileObject& operator=(const CSVFileObject&) = delete;

    // The sqlite3_exec row callback, with the object as its user argument; a null object is
    // ignored. 0 to read on; 1 once the file cannot be written, which stops the query.
    static int AddQueryRow(void* object, int columnCount, char** values, char** columnNames);

    // Writes one result row (values may be null for NULL), after the header line at the first.
    // 0, or 1 when the file could not be created or written (nothing more is written then).
    int AddQueryRow(int columnCount, char** values, char** columnNames);

    // Writes what is buffered, syncs the file and closes it. True when every line is on disk, and
    // when there were no rows (no file). False after a failed write, with the file removed.
    bool Finish();

    // True when the query handed over no row.
    bool IsEmpty() const { return rows_ == 0; }
    // The rows the query handed over, the one the file refused included.
    std::uint64_t RowCount() const { return rows_; }
    // True when the file could not be created, written or synced.
    bool WriteFailed() const { return failed_; }
    // True once Finish wrote every line to disk.
    bool Saved() const { return saved_; }
    // The expanded path of the file.
    const std::wstring& Path() const { return path_; }

  private:
    bool IsQuoted(const char* columnName) const;
    bool OpenFile();
    bool WriteBuffer();
    void Fail();

    std::set<std::string, std::less<>> quotedColumns_;  // UTF-8 names
    std::wstring path_;
    Platform::UniqueFd file_;
    std::string buffer_;  // finished lines not yet written
    std::uint64_t rows_ = 0;
    bool ownsFile_ = false;  // created or emptied by this object, so removed if left unfinished
    bool failed_ = false;
    bool saved_ = false;
};

}  // namespace Utils
