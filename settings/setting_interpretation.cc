#include "settings/setting_interpretation.h"

#include "platform/registry/value_type_name.h"
#include "platform/types/text.h"

namespace Settings {
namespace {

using Platform::Registry::TypeName;
using Platform::Registry::Value;
using Platform::Registry::ValueType;
using Origin = SettingReading::Origin;
using Stored = std::optional<Value>;

// Texts longer than this many wide characters do not fit the service's reading buffer.
constexpr std::size_t kMaxTextCharacters = 2048;

// A stored value as the service's readers decode it: the data, or why they refuse it.
template <typename T>
struct Decoded {
    std::optional<T> data;
    std::string problem;
};

std::string WrongType(const Value& value, ValueType expected) {
    return "stored as " + TypeName(value.type) + ", read only as " + TypeName(expected);
}

template <typename Number>
Decoded<Number> DecodeNumber(const Value& value, ValueType type) {
    if (value.type != type)
        return {std::nullopt, WrongType(value, type)};
    if (value.data.size() != sizeof(Number))
        return {std::nullopt, TypeName(type) + " of " + std::to_string(value.data.size()) +
                                  " bytes instead of " + std::to_string(sizeof(Number))};
    std::uint64_t bits = 0;
    for (std::size_t i = sizeof(Number); i-- > 0;)
        bits = (bits << 8) | value.data[i];
    return {static_cast<Number>(bits), {}};
}

Decoded<std::int64_t> DecodeInteger(const Value& value, ValueType type) {
    if (type == ValueType::DWord) {
        const auto number = DecodeNumber<std::int32_t>(value, type);
        return {number.data, number.problem};
    }
    return DecodeNumber<std::int64_t>(value, type);
}

// REG_SZ or REG_EXPAND_SZ data with its terminating zero, the text ending at its first zero.
Decoded<std::wstring> DecodeText(const Value& value) {
    const auto& data = value.data;
    if (value.type != ValueType::String && value.type != ValueType::ExpandString)
        return {std::nullopt, WrongType(value, ValueType::String)};
    if (data.size() > kMaxTextCharacters * 2)
        return {std::nullopt, "longer than " + std::to_string(kMaxTextCharacters) + " characters"};
    if (data.size() % 2 != 0)
        return {std::nullopt, "an odd number of bytes"};
    if (!data.empty() && (data[data.size() - 2] != 0 || data.back() != 0))
        return {std::nullopt, "no terminating zero"};
    std::size_t length = 0;
    while (length + 1 < data.size() && (data[length] != 0 || data[length + 1] != 0))
        length += 2;
    return {Platform::Utf16LeToWide(data.data(), length), {}};
}

// A setting whose missing value takes the default and whose undecodable value is replaced by it.
template <typename T>
Interpretation DecodedSetting(T defaultValue, std::function<Decoded<T>(const Value&)> decode,
                              std::function<SettingReading(const T&)> judge) {
    return [=](const Stored& stored) {
        SettingReading byDefault = judge(defaultValue);
        byDefault.origin = Origin::Absent;
        if (!stored)
            return byDefault;
        const auto decoded = decode(*stored);
        if (!decoded.data)
            return Replaced(byDefault, decoded.problem);
        return judge(*decoded.data);
    };
}

}  // namespace

SettingReading Reading(Origin origin, std::string value, std::string meaning, bool caution) {
    return {origin, std::move(value), std::move(meaning), {}, caution};
}

SettingReading Replaced(SettingReading replacement, std::string problem) {
    replacement.origin = Origin::Unusable;
    replacement.problem = std::move(problem);
    replacement.caution = false;
    return replacement;
}

SettingReading Taken(std::int64_t number, std::string meaning, bool caution) {
    return Reading(Origin::Stored, std::to_string(number), std::move(meaning), caution);
}

Interpretation NumberInterpretation(ValueType type, std::int64_t defaultValue, NumberJudge judge) {
    return DecodedSetting<std::int64_t>(
        defaultValue, [type](const Value& value) { return DecodeInteger(value, type); }, judge);
}

Interpretation DwordInterpretation(const DwordSetting& setting, NumberJudge judge) {
    if (!judge)
        judge = [](std::int64_t number) { return Taken(number); };
    const std::int32_t defaultValue = setting.defaultValue;
    const std::int32_t minimum = setting.minimum;
    return NumberInterpretation(ValueType::DWord, defaultValue, [=](std::int64_t number) {
        if (number < minimum)
            return Replaced(judge(defaultValue),
                            std::to_string(number) + " is below " + std::to_string(minimum));
        return judge(number);
    });
}

Interpretation TextInterpretation(std::wstring defaultText,
                                  std::function<SettingReading(const std::wstring&)> judge) {
    return DecodedSetting<std::wstring>(defaultText, DecodeText, judge);
}

}  // namespace Settings
