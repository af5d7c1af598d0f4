/*
 * Turns the loosely typed values of an event into the integers, text and time its handler works
 * with. The integer and text readings take a value of the wanted type directly and send any other
 * through one shared conversion, whose failure becomes a ConversionError. The time reading passes
 * through UTC calendar fields and fails the same way.
 */
#include "etw/event_values.h"

#include <ctime>

#include "platform/types/change_type.h"
#include "platform/types/local_time.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {
namespace {

// The value converted to the target type, which it does not have.
Platform::Variant Converted(const Platform::Variant& value, Platform::VarType target) {
    Platform::Variant converted;
    const Platform::HResult result = Platform::ChangeType(value, target, converted);
    if (!Platform::Succeeded(result))
        throw ConversionError("event value does not convert", result);
    return converted;
}

}  // namespace

std::int32_t ToInt32(const Platform::Variant& value, Platform::VarType target) {
    const auto read = [target](const Platform::Variant& number) {
        // Int and I4 are separate types with separate accessors, so the accessor follows the
        // target; every target but Int is read as I4.
        return target == Platform::VarType::Int ? number.Int() : number.I4();
    };
    return value.Type() == target ? read(value) : read(Converted(value, target));
}

std::wstring ToTraceText(const Platform::Variant& value) {
    if (value.Type() == Platform::VarType::BStr)
        return value.BStr();
    return Converted(value, Platform::VarType::BStr).BStr();
}

std::int64_t ToEventTimeValue(const Platform::SystemTime& localTime) {
    const auto utc = Platform::LocalToUtc(localTime);
    if (!utc)
        throw ConversionError("event time does not convert", Platform::HResult::TypeMismatch);
    std::tm fields{};
    fields.tm_sec = utc->second;
    fields.tm_min = utc->minute;
    fields.tm_hour = utc->hour;
    fields.tm_mday = utc->day;
    // tm counts months from 0 and years from 1900: May 2024 becomes tm_mon 4 and tm_year 124.
    fields.tm_mon = utc->month - 1;
    fields.tm_year = utc->year - 1900;
    // At UTC+2, local 14:00 has the UTC fields 12:00, and reading those as local time gives a
    // value that local formatting shows as 12:00.
    const auto seconds = Platform::LocalFieldsToUnixSeconds(fields);
    if (!seconds)
        throw ConversionError("event time does not convert", Platform::HResult::TypeMismatch);
    return *seconds;
}

const Platform::Variant* FindProperty(const Utils::EventDataList& properties,
                                      std::wstring_view name) {
    for (const Utils::EventData& property : properties) {
        if (property.name == name)
            return &property.value;
    }
    return nullptr;
}

bool IsTraceLevelEnabled(std::uint8_t level) {
    return Utils::traceProvider.enabledLevel.load(std::memory_order_relaxed) >= level;
}

}  // namespace NorvakNetworkTrackingService
