#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The time texts of the database and the export cut-off: "2024-03-05 07:08:09", every field
// zero-padded, so text order is time order. Stateless; any thread.
namespace Utils {

// The local time (current TZ rules) of seconds since 1970-01-01 UTC: the year in at least four
// digits, the other fields in two. Empty text when the C library cannot convert the time.
std::wstring TimeToText(std::int64_t seconds);

// The same layout from fields the caller holds (tm_year since 1900, tm_mon 0-11), the year
// without leading zeros. The fields are written as they are, not normalised.
std::wstring TmToText(const std::tm& fields);

}  // namespace Utils
