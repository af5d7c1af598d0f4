/*
 * Derives a numeric language identifier from the locale environment variables. The locale name is
 * cut down to language and territory and looked up in a fixed table, then by language alone, and
 * US English is the answer when neither is listed. The environment is read anew on each call.
 */
#include "platform/version/user_language.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace Platform::Version {
namespace {

struct LocaleLanguage {
    std::string_view locale;  // "language" or "language_TERRITORY"
    std::uint16_t language;
};

// Language-only entries give the language's default identifier.
constexpr std::array kLanguages{
    LocaleLanguage{"cs", 0x0405},    LocaleLanguage{"da", 0x0406},
    LocaleLanguage{"de", 0x0407},    LocaleLanguage{"de_AT", 0x0C07},
    LocaleLanguage{"de_CH", 0x0807}, LocaleLanguage{"el", 0x0408},
    LocaleLanguage{"en", 0x0409},    LocaleLanguage{"en_AU", 0x0C09},
    LocaleLanguage{"en_CA", 0x1009}, LocaleLanguage{"en_GB", 0x0809},
    LocaleLanguage{"en_IE", 0x1809}, LocaleLanguage{"en_NZ", 0x1409},
    LocaleLanguage{"es", 0x0C0A},    LocaleLanguage{"es_MX", 0x080A},
    LocaleLanguage{"fi", 0x040B},    LocaleLanguage{"fr", 0x040C},
    LocaleLanguage{"fr_BE", 0x080C}, LocaleLanguage{"fr_CA", 0x0C0C},
    LocaleLanguage{"fr_CH", 0x100C}, LocaleLanguage{"hu", 0x040E},
    LocaleLanguage{"it", 0x0410},    LocaleLanguage{"ja", 0x0411},
    LocaleLanguage{"ko", 0x0412},    LocaleLanguage{"nb", 0x0414},
    LocaleLanguage{"nl", 0x0413},    LocaleLanguage{"nl_BE", 0x0813},
    LocaleLanguage{"pl", 0x0415},    LocaleLanguage{"pt", 0x0816},
    LocaleLanguage{"pt_BR", 0x0416}, LocaleLanguage{"ru", 0x0419},
    LocaleLanguage{"sv", 0x041D},    LocaleLanguage{"tr", 0x041F},
    LocaleLanguage{"zh", 0x0804},    LocaleLanguage{"zh_HK", 0x0C04},
    LocaleLanguage{"zh_TW", 0x0404},
};

constexpr std::uint16_t kEnglishUnitedStates = 0x0409;

std::string_view MessagesLocale() {
    // The POSIX order of precedence: LC_ALL overrides the category's own variable, and LANG is the
    // fallback. An empty variable counts as unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

// Compares exactly, including case: "de_at" does not find "de_AT".
std::optional<std::uint16_t> Find(std::string_view locale) {
    for (const LocaleLanguage& entry : kLanguages) {
        if (entry.locale == locale)
            return entry.language;
    }
    return std::nullopt;
}

}  // namespace

std::uint16_t UserDefaultLanguage() {
    // language[_territory][.codeset][@modifier]
    std::string_view locale = MessagesLocale();
    // "de_AT.UTF-8" becomes "de_AT", which gives 0x0C07. Without either separator, find_first_of
    // returns npos and the whole name stays.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (const auto exact = Find(locale))
        return *exact;
    // "de_LU" is not listed, so "de" decides and gives 0x0407. "C" and an empty locale match
    // nothing and end at the default.
    return Find(locale.substr(0, locale.find('_'))).value_or(kEnglishUnitedStates);
}

}  // namespace Platform::Version
