/*
 * Picks the final status out of header lines fed in one by one. Take parses just the first line of
 * each response head and uses the blank line that closes a head to know that another may begin.
 * ParseStatusLine keeps no state and judges a single line.
 */
#include "platform/http/status_line.h"

namespace Platform::Http {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

}  // namespace

std::optional<std::int32_t> StatusLineReader::Take(std::string_view line) {
    if (WithoutLineEnd(line).empty()) {
        atHeadStart_ = true;
        return std::nullopt;
    }
    if (!atHeadStart_)
        return std::nullopt;
    atHeadStart_ = false;
    const std::optional<std::int32_t> status = ParseStatusLine(line);
    // After "HTTP/1.1 100 Continue" the 100 is dropped and the lines up to the blank one are
    // skipped; "HTTP/1.1 200 OK" then returns 200.
    if (status && *status < 200)
        return std::nullopt;
    return status;
}

std::optional<std::int32_t> ParseStatusLine(std::string_view line) {
    line = WithoutLineEnd(line);
    constexpr std::string_view kPrefix = "HTTP/";
    if (!line.starts_with(kPrefix))
        return std::nullopt;
    line.remove_prefix(kPrefix.size());
    // The version: digits and dots ("1.1", "1.0", "2").
    const std::size_t versionEnd = line.find(' ');
    if (versionEnd == 0 || versionEnd == std::string_view::npos)
        return std::nullopt;
    for (char c : line.substr(0, versionEnd)) {
        if (!IsDigit(c) && c != '.')
            return std::nullopt;
    }
    const std::string_view code = line.substr(versionEnd + 1);
    // The size test guards the three index reads. "200" and "200 OK" pass, "2000" does not.
    if (code.size() < 3 || !IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2]) ||
        (code.size() > 3 && code[3] != ' '))
        return std::nullopt;
    if (code[0] == '0')
        return std::nullopt;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

}  // namespace Platform::Http
