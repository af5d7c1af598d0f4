#pragma once

#include <cstdint>

namespace Platform::Version {

// The user's default language as the platform's 16-bit language identifier (0x0409 for
// English, United States), taken from the locale of messages: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty. A known language and territory ("de_AT") give their own
// identifier, a known language with another territory or none gives the language's default
// ("de_LU" → 0x0407), and "C", "POSIX", an unknown language or no locale give 0x0409. Reads the
// environment at every call; any thread.
std::uint16_t UserDefaultLanguage();

}  // namespace Platform::Version
