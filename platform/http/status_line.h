#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Platform::Http {

// Finds the final status of an answer among its header lines, handed over one at a time as
// received: the status of the first response head that is not an interim (1xx) one.
// Threads: used by one transfer at a time.
class StatusLineReader {
  public:
    // Takes the next header line, with or without its line end. Returns the final status when
    // this line is its status line.
    std::optional<std::int32_t> Take(std::string_view line);

  private:
    bool atHeadStart_ = true;  // the next line starts a response head
};

// The status of a status line ("HTTP/1.1 200 OK"); nothing for any other line.
std::optional<std::int32_t> ParseStatusLine(std::string_view line);

}  // namespace Platform::Http
