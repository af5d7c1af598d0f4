/*
 * Renders a printf-style format into wide text from arguments that carry their own type. Format
 * copies plain characters and lets a Reader parse each conversion, which draws '*' values from the
 * argument list on the way; the value to print is drawn afterwards. AppendConversion then chooses
 * by the conversion character: numbers and pointers go through swprintf with a rebuilt directive,
 * while characters and strings are padded here. A mismatch between format and arguments throws
 * std::invalid_argument, and the text built so far is dropped.
 */
#include "utils/format.h"

#include <algorithm>
#include <cwchar>
#include <stdexcept>
#include <vector>

#include "platform/types/text.h"

namespace Utils::detail {
namespace {

// One parsed directive. A width or precision of -1 means none was given, which differs from 0:
// "%.0f" prints no decimals, while "%f" keeps the C library's default of six.
struct Conversion {
    std::wstring flags;
    int width = -1;
    int precision = -1;
    int narrowTo = 64;  // bits an h (16) or hh (8) modifier keeps of an integer
    wchar_t kind = 0;
};

// Widths and precisions beyond this are taken as this; no text needs more, and the limit keeps
// the arithmetic on them far from overflow.
constexpr int kMaxField = 1'000'000;

[[noreturn]] void Fail(const char* why) {
    throw std::invalid_argument(std::string("FormatWString: ") + why);
}

// A cursor over the format and the argument list, both moving forward only. It holds views, so the
// format and the arguments must outlive it. Take does not check for the end; callers look with
// AtEnd or Peek first.
class Reader {
  public:
    Reader(std::wstring_view format, std::span<const FormatArgument> arguments)
        : format_(format), arguments_(arguments) {}

    bool AtEnd() const { return pos_ == format_.size(); }
    // The NUL given at the end matches none of the characters the parser looks for, so its loops
    // stop there without a bounds check of their own.
    wchar_t Peek() const { return AtEnd() ? L'\0' : format_[pos_]; }
    wchar_t Take() { return format_[pos_++]; }

    const FormatArgument::Value& NextArgument() {
        if (next_ == arguments_.size())
            Fail("fewer arguments than conversions");
        return arguments_[next_++].value();
    }

    // A '*' width or precision, limited to kMaxField either way.
    int NextIntegerArgument() {
        const auto& value = NextArgument();
        // Clamping comes before the cast, so a large 64-bit value cannot wrap to an unrelated int,
        // and the lower limit can be negated without overflow.
        if (const auto* s = std::get_if<FormatArgument::Signed>(&value))
            return static_cast<int>(std::clamp<std::int64_t>(s->value, -kMaxField, kMaxField));
        if (const auto* u = std::get_if<FormatArgument::Unsigned>(&value))
            return static_cast<int>(std::min<std::uint64_t>(u->value, kMaxField));
        Fail("'*' needs an integer argument");
    }

    // A written width or precision, limited to kMaxField.
    int Number() {
        int value = 0;
        // The cap applies after each digit, so the product never exceeds 10,000,009 and fits an
        // int.
        while (Peek() >= L'0' && Peek() <= L'9')
            value = std::min(value * 10 + (Take() - L'0'), kMaxField);
        return value;
    }

    // The conversion after a '%', up to and including its conversion character.
    Conversion ParseConversion() {
        Conversion conversion;
        // A leading 0 is a flag, not part of the width: "%08x" gives the flag 0 and the width 8.
        while (Peek() == L'-' || Peek() == L'+' || Peek() == L' ' || Peek() == L'#' ||
               Peek() == L'0')
            conversion.flags.push_back(Take());
        if (Peek() == L'*') {
            Take();
            conversion.width = NextIntegerArgument();
            // As in C, a negative '*' width means left alignment: -6 becomes the flag '-' and the
            // width 6.
            if (conversion.width < 0) {
                conversion.flags.push_back(L'-');
                conversion.width = -conversion.width;
            }
        } else if (Peek() >= L'1' && Peek() <= L'9') {
            conversion.width = Number();
        }
        if (Peek() == L'.') {
            Take();
            if (Peek() == L'*') {
                Take();
                // A negative '*' precision counts as none given, so it is folded into -1.
                conversion.precision = std::max(-1, NextIntegerArgument());
            } else {
                // A dot without digits gives precision 0, because Number returns 0 when it finds
                // none.
                conversion.precision = Number();
            }
        }
        for (;;) {
            const wchar_t c = Peek();
            if (c == L'h') {
                Take();
                // The first h sets 16 and a second one 8, so "%hhd" keeps 8 bits.
                conversion.narrowTo = conversion.narrowTo == 16 ? 8 : 16;
            } else if (c == L'l' || c == L'L' || c == L'q' || c == L'j' || c == L'z' || c == L't') {
                // These modifiers are read and dropped, since the argument already knows its own
                // size.
                Take();
            } else {
                break;
            }
        }
        // A lone '%' at the end of the format also arrives here.
        if (AtEnd())
            Fail("format ends inside a conversion");
        conversion.kind = Take();
        return conversion;
    }

  private:
    std::wstring_view format_;
    std::span<const FormatArgument> arguments_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
};

// One numeric conversion through the C library, with the flags, width and precision given.
template <typename Value>
std::wstring PrintOne(const Conversion& conversion, const wchar_t* lengthAndKind, Value value) {
    // The directive is rebuilt from the parsed parts: "%-*d" with the width 6 becomes "%-6lld".
    // The length modifier comes from the caller and must match the type of value.
    std::wstring directive = L"%" + conversion.flags;
    if (conversion.width >= 0)
        directive += std::to_wstring(conversion.width);
    if (conversion.precision >= 0)
        directive += L"." + std::to_wstring(conversion.precision);
    directive += lengthAndKind;
    // Room for the widest double in %f, the width and the precision; doubled on the rare miss.
    std::size_t size = 400 + std::max(conversion.width, 0) + std::max(conversion.precision, 0);
    // swprintf answers a short buffer with a negative result, not the needed length, so larger
    // sizes are tried. The last attempt has 128 times the first size; an error that persists until
    // then ends in the exception.
    for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
        std::vector<wchar_t> buffer(size);
        const int length = std::swprintf(buffer.data(), buffer.size(), directive.c_str(), value);
        if (length >= 0)
            return std::wstring(buffer.data(), static_cast<std::size_t>(length));
    }
    Fail("conversion too long");
}

// Pads with spaces only and heeds no flag but '-'. Text longer than the width is kept whole.
void AppendPadded(std::wstring& out, const Conversion& conversion, std::wstring_view text) {
    const auto width = static_cast<std::size_t>(std::max(conversion.width, 0));
    const std::size_t padding = width > text.size() ? width - text.size() : 0;
    const bool leftAligned = conversion.flags.find(L'-') != std::wstring::npos;
    if (!leftAligned)
        out.append(padding, L' ');
    out.append(text);
    if (leftAligned)
        out.append(padding, L' ');
}

// The bits of an integer argument as the conversion sees them, narrowed by h or hh.
struct IntegerBits {
    std::uint64_t bits;
    int width;
};

// Gives the argument's low bits at its own size or the narrower h or hh size. An int of -1 is held
// as 64 one bits and comes out as 0xFFFFFFFF, or as 0xFF under hh.
IntegerBits BitsOf(const FormatArgument::Value& value, const Conversion& conversion) {
    IntegerBits result{};
    if (const auto* s = std::get_if<FormatArgument::Signed>(&value)) {
        result = {static_cast<std::uint64_t>(s->value), s->bits};
    } else if (const auto* u = std::get_if<FormatArgument::Unsigned>(&value)) {
        result = {u->value, u->bits};
    } else {
        Fail("an integer conversion needs an integer argument");
    }
    result.width = std::min(result.width, conversion.narrowTo);
    // Shifting by 64 would be undefined, so a full-width value skips the mask.
    if (result.width < 64)
        result.bits &= (std::uint64_t{1} << result.width) - 1;
    return result;
}

// Extends the sign from the narrowed width: 200 under hh is 0xC8 with its top bit set, so it
// becomes -56, while 100 stays 100.
std::int64_t SignedValue(IntegerBits integer) {
    if (integer.width < 64 && (integer.bits >> (integer.width - 1)) & 1)
        return static_cast<std::int64_t>(integer.bits | ~((std::uint64_t{1} << integer.width) - 1));
    return static_cast<std::int64_t>(integer.bits);
}

// Integers are accepted too; those beyond 2^53 in magnitude may be rounded.
double RealOf(const FormatArgument::Value& value) {
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* s = std::get_if<FormatArgument::Signed>(&value))
        return static_cast<double>(s->value);
    if (const auto* u = std::get_if<FormatArgument::Unsigned>(&value))
        return static_cast<double>(u->value);
    Fail("a floating-point conversion needs a number");
}

// Both string kinds come out as wide text, so width and precision later count wide characters, not
// UTF-8 bytes.
std::wstring TextOf(const FormatArgument::Value& value) {
    std::wstring text;
    if (const auto* wide = std::get_if<std::wstring_view>(&value)) {
        text = *wide;
    } else if (const auto* narrow = std::get_if<std::string_view>(&value)) {
        text = Platform::Utf8ToWideLossy(*narrow);
    } else {
        Fail("%s needs a string argument");
    }
    // The C conventions end a string at its first NUL.
    return text.substr(0, text.find(L'\0'));
}

void AppendConversion(std::wstring& out, const Conversion& conversion,
                      const FormatArgument::Value& value) {
    switch (conversion.kind) {
        case L'd':
        case L'i':
            out += PrintOne(conversion, L"lld",
                            static_cast<long long>(SignedValue(BitsOf(value, conversion))));
            return;
        case L'u':
        case L'o':
        case L'x':
        case L'X': {
            // For 'x' this spells "llx", which matches the unsigned long long passed below.
            const wchar_t lengthAndKind[] = {L'l', L'l', conversion.kind, L'\0'};
            out += PrintOne(conversion, lengthAndKind,
                            static_cast<unsigned long long>(BitsOf(value, conversion).bits));
            return;
        }
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A': {
            const wchar_t kind[] = {conversion.kind, L'\0'};
            out += PrintOne(conversion, kind, RealOf(value));
            return;
        }
        case L'c':
        case L'C': {
            // Masking to the argument's size keeps a negative signed char within 8 bits: -23
            // becomes code 233.
            const auto character = static_cast<wchar_t>(BitsOf(value, conversion).bits);
            AppendPadded(out, conversion, std::wstring_view(&character, 1));
            return;
        }
        case L's':
        case L'S': {
            std::wstring text = TextOf(value);
            // Precision cuts the text before the width pads it: "%5.2s" of "abc" gives three
            // spaces and "ab".
            if (conversion.precision >= 0 &&
                text.size() > static_cast<std::size_t>(conversion.precision))
                text.resize(static_cast<std::size_t>(conversion.precision));
            AppendPadded(out, conversion, text);
            return;
        }
        case L'p': {
            const void* pointer = nullptr;
            if (const auto* p = std::get_if<const void*>(&value)) {
                pointer = *p;
            } else {
                // An integer argument is printed as the address its bits spell.
                pointer = reinterpret_cast<const void*>(BitsOf(value, conversion).bits);
            }
            out += PrintOne(conversion, L"p", pointer);
            return;
        }
        case L'n':
            Fail("%n is not supported");
        default:
            Fail("unknown conversion");
    }
}

}  // namespace

// Arguments left over after the last conversion are ignored.
std::wstring Format(std::wstring_view format, std::span<const FormatArgument> arguments) {
    std::wstring out;
    out.reserve(format.size() + 16 * arguments.size());
    Reader reader(format, arguments);
    while (!reader.AtEnd()) {
        const wchar_t c = reader.Take();
        if (c != L'%') {
            out.push_back(c);
        } else if (reader.Peek() == L'%') {
            // Only an adjacent "%%" is a literal percent sign; "%5%" is parsed as a conversion and
            // fails as unknown.
            out.push_back(reader.Take());
        } else {
            const Conversion conversion = reader.ParseConversion();
            // Parsing must come first: "%*d" with 6 and 42 takes 6 as the width, then prints 42 in
            // six columns.
            AppendConversion(out, conversion, reader.NextArgument());
        }
    }
    return out;
}

}  // namespace Utils::detail
