/*
 * Derives a country code from the locale variables: EffectiveLocale picks the locale name,
 * LocaleCountry cuts out its territory and checks it.
 */
#include "platform/sysinfo/locale_country.h"

#include <cstdlib>
#include <string_view>

namespace Platform::SysInfo {
namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The locale of address formats, as the C library chooses it.
std::string_view EffectiveLocale() {
    // The first non-empty variable decides even if it names no territory: LC_ALL=C hides
    // LANG=de_AT.UTF-8.
    for (const char* variable : {"LC_ALL", "LC_ADDRESS", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

}  // namespace

std::string LocaleCountry() {
    // language[_territory][.codeset][@modifier]
    std::string_view name = EffectiveLocale();
    name = name.substr(0, name.find_first_of(".@"));
    const std::size_t separator = name.find('_');
    if (separator == std::string_view::npos)
        return {};
    const std::string_view territory = name.substr(separator + 1);
    if (territory.size() != 2 || !IsAsciiLetter(territory[0]) || !IsAsciiLetter(territory[1]))
        return {};
    std::string country(territory);
    // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41). This holds only for letters, which the
    // check above ensures.
    for (char& c : country)
        c = static_cast<char>(c & ~0x20);
    return country;
}

}  // namespace Platform::SysInfo
