/*
 * Maps session names to descriptor file names and recognises such names in a directory.
 */
#include "platform/trace/session_name.h"

#include "platform/types/text.h"

namespace Platform::Trace::detail {
namespace {

constexpr std::string_view kSuffix = ".session";
// Leaves room within NAME_MAX (255) for the suffix and the temporary files' decoration.
constexpr std::size_t kMaximumEscapedLength = 200;

// Plain ASCII ranges, so the result does not depend on the locale. '%' is not plain and becomes
// %25, which keeps escapes unambiguous.
bool IsPlain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

std::optional<std::string> SessionFileName(std::wstring_view name) {
    if (name.empty())
        return std::nullopt;
    const std::optional<std::string> bytes = TryWideToUtf8(FoldCase(name));
    if (!bytes)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : *bytes) {
        // Unsigned, because a negative char would give a negative index into kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (IsPlain(byte)) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
        // A '/' (0x2F) becomes %2F, so 67 such bytes make 201 characters and are refused, while 66
        // make 198.
        if (escaped.size() > kMaximumEscapedLength)
            return std::nullopt;
    }
    return escaped + std::string(kSuffix);
}

bool IsSessionFileName(std::string_view fileName) {
    // An escaped name cannot start with a dot, since '.' becomes %2E.
    return fileName.size() > kSuffix.size() && fileName.front() != '.' &&
           fileName.ends_with(kSuffix);
}

}  // namespace Platform::Trace::detail
