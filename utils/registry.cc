/*
 * Converts between numbers or text and the little-endian bytes the registry stores. The numeric
 * readers share one template that turns every mismatch into an empty optional, which its callers
 * replace with their default. The string reader with a default wraps the one returning errors and
 * depends on that one leaving its output alone on failure. The binary reader searches the key's
 * value list rather than querying one value, and the writers build the byte form that the readers
 * accept.
 */
#include "utils/registry.h"

#include <algorithm>
#include <optional>

#include "platform/types/text.h"

namespace Utils {
namespace {

namespace Registry = Platform::Registry;
using Platform::Error;

// The readers' text buffer holds 2048 wide characters; longer data do not fit.
constexpr std::size_t kStringBufferBytes = 2048 * 2;

// The data of a value of exactly this type and size, little-endian; nothing otherwise.
template <typename Number>
std::optional<Number> ReadNumber(RegistryRoot root, const std::wstring& keyPath,
                                 const std::wstring& valueName, Registry::ValueType type) {
    Registry::Value value;
    // The size is checked as well as the type, because the loop below indexes sizeof(Number)
    // bytes: a DWord value holding three bytes counts as absent.
    if (Registry::QueryValue(root, keyPath, valueName, value) != Error::Success ||
        value.type != type || value.data.size() != sizeof(Number)) {
        return std::nullopt;
    }
    std::uint64_t bits = 0;
    // Runs from the highest byte down, so 78 56 34 12 becomes 0x12345678. The test precedes the
    // decrement, which lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = sizeof(Number); i-- > 0;)
        bits = (bits << 8) | value.data[i];
    return static_cast<Number>(bits);
}

}  // namespace

std::int32_t ReadRegistryDWORD(RegistryRoot root, const std::wstring& keyPath,
                               const std::wstring& valueName, std::int32_t defaultValue) {
    return ReadNumber<std::int32_t>(root, keyPath, valueName, Registry::ValueType::DWord)
        .value_or(defaultValue);
}

std::int64_t ReadRegistryQWORD(RegistryRoot root, const std::wstring& keyPath,
                               const std::wstring& valueName, std::int64_t defaultValue) {
    return ReadNumber<std::int64_t>(root, keyPath, valueName, Registry::ValueType::QWord)
        .value_or(defaultValue);
}

std::wstring ReadRegistryString(RegistryRoot root, const std::wstring& keyPath,
                                const std::wstring& valueName, const std::wstring& defaultValue) {
    // Loaded with the default first: the call below assigns only on success, so its error can be
    // ignored.
    std::wstring text = defaultValue;
    ReadRegistryStringRaw(root, keyPath, valueName, text);
    return text;
}

Platform::Error ReadRegistryStringRaw(RegistryRoot root, const std::wstring& keyPath,
                                      const std::wstring& valueName, std::wstring& out) {
    Registry::Value value;
    if (const Error error = Registry::QueryValue(root, keyPath, valueName, value);
        error != Error::Success) {
        return error;
    }
    const auto& data = value.data;
    // Checked before the type, so oversized data of another type also give MoreData. Exactly 4096
    // bytes, terminator included, still pass.
    if (data.size() > kStringBufferBytes)
        return Error::MoreData;
    if (value.type != Registry::ValueType::String &&
        value.type != Registry::ValueType::ExpandString) {
        return Error::InvalidData;
    }
    if (data.size() % 2 != 0)
        return Error::InvalidData;
    // Empty data pass and yield empty text. The even-count test above guarantees two bytes here,
    // so size() - 2 cannot wrap.
    if (!data.empty() && (data[data.size() - 2] != 0 || data.back() != 0))
        return Error::InvalidData;
    // The text ends at its first terminating zero.
    std::size_t length = 0;
    // Moves in whole two-byte units, so that adjacent zero bytes of two neighbouring characters do
    // not end the text: 41 00 00 01 00 00 gives length 4, not 1.
    while (length + 1 < data.size() && (data[length] != 0 || data[length + 1] != 0))
        length += 2;
    out = Platform::Utf16LeToWide(data.data(), length);
    return Error::Success;
}

Platform::Error ReadRegistryBinary(RegistryRoot root, const std::wstring& keyPath,
                                   const std::wstring& valueName, std::vector<std::uint8_t>& out) {
    // Listing tells a missing key (out left as it is) from a missing value (out emptied).
    std::vector<Registry::NamedValue> values;
    if (const Error opened = Registry::ListValues(root, keyPath, values); opened != Error::Success)
        return opened;
    const auto found = std::find_if(values.begin(), values.end(), [&](const auto& value) {
        return Platform::EqualsIgnoreCase(value.name, valueName);
    });
    if (found == values.end()) {
        out.clear();
        return Error::FileNotFound;
    }
    out = std::move(found->value.data);
    return Error::Success;
}

bool WriteRegistryQWORD(RegistryRoot root, const std::wstring& keyPath,
                        const std::wstring& valueName, std::int64_t value) {
    Registry::Value stored{Registry::ValueType::QWord, {}};
    const auto bits = static_cast<std::uint64_t>(value);
    // Lowest byte first, the order ReadNumber reassembles: 258 is stored as 02 01 followed by six
    // zeros.
    for (std::size_t i = 0; i < sizeof bits; ++i)
        stored.data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return Registry::SetValue(root, keyPath, valueName, stored) == Error::Success;
}

bool WriteRegistryString(RegistryRoot root, const std::wstring& keyPath,
                         const std::wstring& valueName, const std::wstring& value) {
    Registry::Value stored{Registry::ValueType::String, Platform::WideToUtf16Le(value)};
    // The two zero bytes are the terminator ReadRegistryStringRaw insists on; an empty text is
    // therefore stored as two bytes.
    stored.data.insert(stored.data.end(), {0, 0});
    return Registry::SetValue(root, keyPath, valueName, stored) == Error::Success;
}

}  // namespace Utils
