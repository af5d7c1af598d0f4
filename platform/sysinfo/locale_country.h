#pragma once

#include <string>

namespace Platform::SysInfo {

// The two-letter country code (ISO 3166) of the user's locale, upper case: the territory of the
// first of LC_ALL, LC_ADDRESS and LANG that is set and not empty ("de_AT.UTF-8" gives "AT").
// Empty when that locale names no two-letter territory ("C", "POSIX", "en", "es_419") or none of
// the three is set. Reads the environment at every call; any thread.
std::string LocaleCountry();

}  // namespace Platform::SysInfo
