#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/trace/session.h"

namespace Platform::Trace::detail {

// A session descriptor's text: one JSON object with the session's name, GUID, handle, log-file
// path, mode, block size, maximum file size and enabled providers (each with its level and
// keywords). Text is UTF-8, GUIDs in their braced form.
std::string EncodeSessionRecord(const SessionInfo& session);

// Nothing for text that is not a complete, well-formed record: a descriptor is outside input,
// so every field is checked (valid text and GUIDs, a non-zero handle, a log-file path, numbers
// within range).
std::optional<SessionInfo> DecodeSessionRecord(std::string_view text);

}  // namespace Platform::Trace::detail
