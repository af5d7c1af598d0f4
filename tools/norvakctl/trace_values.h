#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/trace/event_types.h"
#include "platform/trace/provider.h"
#include "platform/types/guid.h"
#include "platform/types/time.h"

// The text forms of norvakctl trace: event fields as the emitter takes them ("NAME:TYPE=VALUE")
// and property values as the dump shows them. Stateless; any thread.
namespace NorvakCtl {

// "YYYY-MM-DD HH:MM:SS[.fffffff]" in UTC, one to seven fraction digits; nothing for other text
// or a time out of range.
std::optional<Platform::FileTime> ParseUtcTime(std::string_view text);

// "YYYY-MM-DD HH:MM:SS.fffffff" in UTC.
std::string FormatUtcTime(Platform::FileTime time);

// A GUID, braced or not, in either letter case.
std::optional<Platform::Guid> ParseGuidText(std::string_view text);

// Appends the field of "NAME:TYPE=VALUE" (TYPE one of the names of InTypeNamed). Returns a
// message for the user when the text is not one.
std::optional<std::string> AddField(Platform::Trace::EventFields& fields, std::string_view text);

// The emitter's name of an in-type ("int32"), or the number for one it does not know.
std::string InTypeName(Platform::Trace::InType type);

// A property's bytes as the dump shows them: numbers bare, text quoted with C escapes, binary as
// hexadecimal digits, GUIDs braced, times as UTC time text. Bytes that do not fit the type show
// as "?" and their hexadecimal digits.
std::string FormatValue(Platform::Trace::InType type, const std::vector<std::uint8_t>& bytes);

// The same value as JSON: numbers and booleans as such, everything else as the text above
// (strings unquoted).
nlohmann::json JsonValue(Platform::Trace::InType type, const std::vector<std::uint8_t>& bytes);

}  // namespace NorvakCtl
