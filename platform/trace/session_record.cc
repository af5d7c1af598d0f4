/*
 * Turns a session into JSON text and back. Encoding writes the fields as they are, with lossy text
 * conversion and no checks. Decoding passes each field through a small reader that gives nothing
 * for a missing, mistyped or out-of-range value, and one such field rejects the whole record. The
 * key names, mode words and number types of both directions must stay in step.
 */
#include "platform/trace/session_record.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/types/text.h"

namespace Platform::Trace::detail {
namespace {

using nlohmann::json;

// Written by the encoder and required by the decoder, so a changed value makes descriptors already
// on disk unreadable.
constexpr int kFormatVersion = 1;

std::string GuidText(const Guid& guid) {
    return WideToUtf8Lossy(guid.ToString());
}

// Invalid UTF-8 is refused here rather than replaced, unlike on the writing side.
std::optional<Guid> ReadGuid(const json& value) {
    if (!value.is_string())
        return std::nullopt;
    const std::optional<std::wstring> text = TryUtf8ToWide(value.get_ref<const std::string&>());
    return text ? Guid::Parse(*text) : std::nullopt;
}

std::optional<std::wstring> ReadText(const json& value) {
    if (!value.is_string())
        return std::nullopt;
    return TryUtf8ToWide(value.get_ref<const std::string&>());
}

// Takes only numbers the parser stored as unsigned, so -1 and 4.0 both give nothing. The range is
// checked at 64 bits before narrowing: a level of 256 is refused instead of becoming 0.
template <typename Unsigned>
std::optional<Unsigned> ReadUnsigned(const json& value) {
    if (!value.is_number_unsigned())
        return std::nullopt;
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<Unsigned>::max())
        return std::nullopt;
    return static_cast<Unsigned>(number);
}

std::optional<EnabledProvider> ReadProvider(const json& value) {
    if (!value.is_object())
        return std::nullopt;
    // An absent key becomes null, which the readers refuse like any wrong type. value() throws on
    // anything but an object, hence the check above.
    const auto id = ReadGuid(value.value("id", json()));
    const auto level = ReadUnsigned<std::uint8_t>(value.value("level", json()));
    const auto any = ReadUnsigned<std::uint64_t>(value.value("matchAnyKeyword", json()));
    const auto all = ReadUnsigned<std::uint64_t>(value.value("matchAllKeyword", json()));
    if (!id || !level || !any || !all)
        return std::nullopt;
    return EnabledProvider{*id, *level, *any, *all};
}

}  // namespace

std::string EncodeSessionRecord(const SessionInfo& session) {
    json providers = json::array();
    for (const EnabledProvider& provider : session.providers) {
        providers.push_back({{"id", GuidText(provider.providerId)},
                             {"level", provider.level},
                             {"matchAnyKeyword", provider.matchAnyKeyword},
                             {"matchAllKeyword", provider.matchAllKeyword}});
    }
    const json record = {
        {"format", kFormatVersion},
        {"name", WideToUtf8Lossy(session.name)},
        {"sessionGuid", GuidText(session.settings.sessionGuid)},
        {"handle", session.handle},
        {"logFile", WideToUtf8Lossy(session.settings.logFilePath)},
        {"mode", session.settings.circular ? "circular" : "sequential"},
        {"bufferSizeKb", session.settings.bufferSizeKb},
        {"maximumFileSizeMb", session.settings.maximumFileSizeMb},
        {"providers", std::move(providers)},
    };
    // Indented by two spaces, with a final newline.
    return record.dump(2) + "\n";
}

std::optional<SessionInfo> DecodeSessionRecord(std::string_view text) {
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and fails the next check.
    const json record = json::parse(text, nullptr, false);
    if (!record.is_object() || record.value("format", json()) != kFormatVersion)
        return std::nullopt;
    SessionInfo session;
    const auto name = ReadText(record.value("name", json()));
    const auto guid = ReadGuid(record.value("sessionGuid", json()));
    const auto handle = ReadUnsigned<std::uint64_t>(record.value("handle", json()));
    const auto logFile = ReadText(record.value("logFile", json()));
    const json mode = record.value("mode", json());
    const auto bufferSize = ReadUnsigned<std::uint32_t>(record.value("bufferSizeKb", json()));
    const auto maximumSize = ReadUnsigned<std::uint32_t>(record.value("maximumFileSizeMb", json()));
    const json providers = record.value("providers", json());
    // The optionals are dereferenced only after this test. The order matters within it too: name,
    // handle and logFile are tested for presence before their contents.
    if (!name || name->empty() || !guid || !handle || *handle == 0 || !logFile ||
        logFile->empty() || (mode != "circular" && mode != "sequential") || !bufferSize ||
        !maximumSize || !providers.is_array())
        return std::nullopt;
    session.name = *name;
    session.handle = *handle;
    session.settings.sessionGuid = *guid;
    session.settings.logFilePath = *logFile;
    session.settings.bufferSizeKb = *bufferSize;
    session.settings.maximumFileSizeMb = *maximumSize;
    session.settings.circular = mode == "circular";
    for (const json& entry : providers) {
        // One bad provider entry discards the session, so a caller never gets a partial provider
        // list. An empty array is accepted.
        const std::optional<EnabledProvider> provider = ReadProvider(entry);
        if (!provider)
            return std::nullopt;
        session.providers.push_back(*provider);
    }
    return session;
}

}  // namespace Platform::Trace::detail
