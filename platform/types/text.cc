#include "platform/types/text.h"

namespace Platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A negative wchar_t converts to a huge char32_t, so the upper bound rejects it as well.
bool IsScalarValue(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Does not check c, so callers pass scalar values; a surrogate would come out as three ill-formed
// bytes. U+20AC takes the three-byte branch: 0xE0 | 0x02, 0x80 | 0x02 and 0x80 | 0x2C give E2 82
// AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one sequence at bytes[pos]; advances pos past what was consumed. Returns nothing for an
// ill-formed sequence (pos then advances by one byte, so a lossy decoder can resynchronise).
std::optional<char32_t> DecodeOne(std::string_view bytes, std::size_t& pos) {
    // Read without a bounds check: pos must be below bytes.size(), which the callers' loop
    // conditions ensure.
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest code point that needs a sequence of this length; anything below it is an
    // overlong form.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // The range starts at 0xC2 because C0 and C1 could only lead values below 0x80, which fit
        // in one byte.
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    // The sequence runs past the end; checking here lets the loop below index without further
    // checks.
    if (pos + length > bytes.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // The lead byte ranges let some bad values through: E0 80 80 decodes to 0, below 0x800, and ED
    // A0 80 to the surrogate 0xD800.
    if (value < minimum || !IsScalarValue(value)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return value;
}

}  // namespace

std::optional<std::string> TryWideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto c = static_cast<char32_t>(wc);
        if (!IsScalarValue(c))
            return std::nullopt;
        AppendUtf8(out, c);
    }
    return out;
}

std::optional<std::wstring> TryUtf8ToWide(std::string_view bytes) {
    std::wstring out;
    // DecodeOne consumes at least one byte per character, so the result cannot outgrow this.
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto c = DecodeOne(bytes, pos);
        if (!c)
            return std::nullopt;
        out.push_back(static_cast<wchar_t>(*c));
    }
    return out;
}

std::string WideToUtf8Lossy(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto c = static_cast<char32_t>(wc);
        AppendUtf8(out, IsScalarValue(c) ? c : kReplacement);
    }
    return out;
}

std::wstring Utf8ToWideLossy(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto c = DecodeOne(bytes, pos);
        // Each skipped byte yields its own replacement: a text ending in the cut sequence E2 82
        // gets two, as 82 is then met as a stray lead byte.
        out.push_back(static_cast<wchar_t>(c.value_or(kReplacement)));
    }
    return out;
}

std::size_t Utf16LeUnits(std::wstring_view text) {
    std::size_t units = text.size();
    for (const wchar_t wc : text) {
        const auto c = static_cast<char32_t>(wc);
        // The upper bound matters: WriteUtf16Le replaces a value above 0x10FFFF with U+FFFD, which
        // is a single unit.
        units += c >= 0x10000 && c <= 0x10FFFF;
    }
    return units;
}

std::uint8_t* WriteUtf16Le(std::wstring_view text, std::uint8_t* out) {
    const auto put = [&out](char32_t unit) {
        out[0] = static_cast<std::uint8_t>(unit & 0xFF);
        out[1] = static_cast<std::uint8_t>((unit >> 8) & 0xFF);
        out += 2;
    };
    for (const wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        if (c > 0x10FFFF)
            c = kReplacement;
        // U+1F600 becomes 0xF600 after the subtraction; its upper bits 0x3D and lower ten bits
        // 0x200 give the pair D83D DE00. A lone surrogate is below 0x10000 and is written
        // unchanged as one unit.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 | (c >> 10));
            put(0xDC00 | (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

std::vector<std::uint8_t> WideToUtf16Le(std::wstring_view text) {
    std::vector<std::uint8_t> out(Utf16LeUnits(text) * 2);
    WriteUtf16Le(text, out.data());
    return out;
}

std::wstring Utf16LeToWide(const std::uint8_t* data, std::size_t size) {
    std::wstring out;
    AssignUtf16LeToWide(data, size, out);
    return out;
}

void AssignUtf16LeToWide(const std::uint8_t* data, std::size_t size, std::wstring& out) {
    const std::size_t units = size / 2;
    out.clear();
    out.reserve(units);
    auto unitAt = [data](std::size_t i) {
        return static_cast<char32_t>(data[2 * i] | (data[2 * i + 1] << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = unitAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.push_back(
                    static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit));
    }
}

wchar_t FoldChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
}

std::wstring FoldCase(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out)
        c = FoldChar(c);
    return out;
}

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
    // Folding maps one character to one character, so texts of different length cannot match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i]))
            return false;
    }
    return true;
}

}  // namespace Platform
