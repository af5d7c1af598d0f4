#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/types/hresult.h"
#include "platform/types/time.h"
#include "platform/types/variant.h"
#include "utils/event_data.h"

// The readings of event values shared by the three dispatchers: the conversions whose failure
// ends the handling of an event, and the time value of an event's local time. Stateless; any
// thread.
namespace NorvakNetworkTrackingService {

// A value of an event that does not convert as its dispatcher needs it. Thrown out of the event
// handling, which then stores nothing for that event.
class ConversionError : public std::runtime_error {
  public:
    ConversionError(const std::string& what, Platform::HResult result)
        : std::runtime_error(what), result_(result) {}

    Platform::HResult Result() const { return result_; }

  private:
    Platform::HResult result_;
};

// The value as a 32-bit integer of the target type (I4 or Int): a value of that type as it is,
// any other converted. Throws ConversionError for text that is not a number, a number out of
// range and the like.
std::int32_t ToInt32(const Platform::Variant& value, Platform::VarType target);

// The value as trace text: a string as it is, any other type converted to text. Throws
// ConversionError when it does not convert.
std::wstring ToTraceText(const Platform::Variant& value);

// The stored time value of an event's local calendar time: its UTC calendar fields read as local
// time (as mktime reads it), so that the time text of the value shows the event's UTC calendar
// time. Throws ConversionError for fields that are no valid local time.
std::int64_t ToEventTimeValue(const Platform::SystemTime& localTime);

// The first property of that name (exact, case-sensitive); nullptr when there is none.
const Platform::Variant* FindProperty(const Utils::EventDataList& properties,
                                      std::wstring_view name);

// True when trace lines of the level are written now; texts that only a trace line needs are
// built only then.
bool IsTraceLevelEnabled(std::uint8_t level);

}  // namespace NorvakNetworkTrackingService
