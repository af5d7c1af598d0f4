#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace TestSupport {

// Text as printable ASCII, for naming a test case by what it holds: every character outside
// blank to tilde becomes \x{hex}, so a case name reads the same in every build and terminal.
template <typename Char>
std::string PrintableText(std::basic_string_view<Char> text) {
    std::ostringstream out;
    out << std::hex << std::uppercase;
    for (const Char c : text) {
        using Unsigned = std::make_unsigned_t<Char>;
        const auto code = static_cast<std::uint32_t>(static_cast<Unsigned>(c));
        if (code >= 0x20 && code <= 0x7E)
            out << static_cast<char>(code);
        else
            out << "\\x{" << code << '}';
    }
    return out.str();
}

inline std::string PrintableText(std::string_view text) {
    return PrintableText<char>(text);
}

inline std::string PrintableText(std::wstring_view text) {
    return PrintableText<wchar_t>(text);
}

// The environment settings of a case, "NAME=value" each, leaving out those left unset.
class EnvironmentText {
  public:
    EnvironmentText& Add(std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            if (!text_.empty())
                text_ += ' ';
            text_ += std::string(name) + '=' + PrintableText(*value);
        }
        return *this;
    }

    std::string Text() const { return text_.empty() ? "nothing set" : text_; }

  private:
    std::string text_;
};

}  // namespace TestSupport
