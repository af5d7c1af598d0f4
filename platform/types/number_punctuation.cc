/*
 * Looks up a locale's number characters in a temporary locale object, so the process's own locale
 * stays as it is. OfLocale starts from the C locale's values and replaces what SingleCharacter can
 * read; User keeps one such result for the whole process.
 */
#include "platform/types/number_punctuation.h"

#include <langinfo.h>
#include <locale.h>

#include <memory>
#include <string_view>
#include <type_traits>

#include "platform/types/text.h"

namespace Platform {
namespace {

struct LocaleDeleter {
    void operator()(locale_t locale) const { ::freelocale(locale); }
};
using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

// The one wide character that the locale's text stands for; nothing when empty, longer, or not
// decodable (only UTF-8 and ASCII code sets are read).
std::optional<wchar_t> SingleCharacter(const char* text, locale_t locale) {
    const std::string_view bytes(text);
    const std::string_view codeSet(::nl_langinfo_l(CODESET, locale));
    std::optional<std::wstring> wide;
    if (codeSet == "UTF-8") {
        wide = TryUtf8ToWide(bytes);
    } else if (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) < 0x80) {
        wide = std::wstring(1, static_cast<wchar_t>(bytes[0]));
    }
    // Counted after decoding, as one wide character can take several UTF-8 bytes.
    if (!wide || wide->size() != 1)
        return std::nullopt;
    return wide->front();
}

}  // namespace

NumberPunctuation NumberPunctuation::OfLocale(const char* name) {
    NumberPunctuation punctuation;
    // LC_CTYPE is loaded too because the code set that SingleCharacter asks for comes from it.
    LocaleHandle locale(::newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, name, nullptr));
    if (!locale)
        return punctuation;
    punctuation.decimalPoint =
        SingleCharacter(::nl_langinfo_l(RADIXCHAR, locale.get()), locale.get()).value_or(L'.');
    punctuation.thousandsSeparator =
        SingleCharacter(::nl_langinfo_l(THOUSEP, locale.get()), locale.get());
    // With both characters equal, ParseNumberText would skip the decimal point as a separator and
    // read "1.5" as 15.
    if (punctuation.thousandsSeparator == punctuation.decimalPoint)
        punctuation.thousandsSeparator.reset();
    return punctuation;
}

const NumberPunctuation& NumberPunctuation::User() {
    static const NumberPunctuation user = OfLocale("");
    return user;
}

}  // namespace Platform
