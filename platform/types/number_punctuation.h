#pragma once

#include <optional>

namespace Platform {

// The characters a locale uses in numbers: the decimal point and the thousands separator (none
// in the C locale). Text-to-number and number-to-text conversions use the user locale's, as the
// platform's value conversions do. A plain value; any thread.
struct NumberPunctuation {
    wchar_t decimalPoint = L'.';
    std::optional<wchar_t> thousandsSeparator;

    // The punctuation of the named locale ("" is the user locale of the environment: LC_ALL,
    // LC_NUMERIC, LANG). A locale that is not installed, or a character that does not fit one
    // wide character, gives the C locale's value for that character.
    static NumberPunctuation OfLocale(const char* name);

    // The user locale's punctuation, read once per process at first use; the service never
    // changes its locale settings while it runs.
    static const NumberPunctuation& User();

    bool operator==(const NumberPunctuation&) const = default;
};

}  // namespace Platform
