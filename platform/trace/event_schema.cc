/*
 * Answers queries on a delivered event record without changing it or keeping state: whether its
 * source has a schema, what its properties are, and, by name, a property's size and bytes.
 */
#include <algorithm>
#include <cstring>

#include "platform/trace/consumer.h"

// Schema decoding of delivered events, answering as the platform's trace-data helpers do.
namespace Platform::Trace {
namespace {

// The index of the first property of that name; nothing when there is none.
std::optional<std::size_t> FindProperty(const EventRecord& record, const std::wstring& name) {
    // Names and data are matched by index, so the shorter list bounds the search: with three
    // properties and two data entries, the third name is never found.
    const std::size_t count = std::min(record.properties.size(), record.propertyData.size());
    for (std::size_t i = 0; i < count; ++i)
        if (record.properties[i].name == name)
            return i;
    return std::nullopt;
}

}  // namespace

Error CheckEventSchema(const EventRecord& record) {
    switch (record.decodingSource) {
        case DecodingSource::XmlFile:
        case DecodingSource::Wbem:
        case DecodingSource::TraceLogging:
            return Error::Success;
        default:
            return Error::NotFound;  // message-format events carry no schema of their own
    }
}

Error GetEventInformation(const EventRecord& record, TraceEventInfo& info) {
    // A refused source leaves info untouched.
    if (const Error status = CheckEventSchema(record); status != Error::Success)
        return status;
    info.providerId = record.providerId;
    info.decodingSource = record.decodingSource;
    info.topLevelProperties = record.properties;
    return Error::Success;
}

// Gives the buffer size GetProperty needs; neither checks the schema, so both also work on records
// CheckEventSchema refuses.
Error GetPropertySize(const EventRecord& record, const std::wstring& name, std::uint32_t& size) {
    const auto index = FindProperty(record, name);
    if (!index)
        return Error::NotFound;
    size = static_cast<std::uint32_t>(record.propertyData[*index].size());
    return Error::Success;
}

Error GetProperty(const EventRecord& record, const std::wstring& name, std::uint8_t* buffer,
                  std::uint32_t bufferSize) {
    const auto index = FindProperty(record, name);
    if (!index)
        return Error::NotFound;
    const auto& data = record.propertyData[*index];
    // A 4-byte buffer for 8 bytes of data fails with nothing written; a larger buffer is accepted.
    if (bufferSize < data.size())
        return Error::InsufficientBuffer;
    // An empty property succeeds even with a null buffer, which memcpy must not be given.
    if (!data.empty())
        std::memcpy(buffer, data.data(), data.size());
    return Error::Success;
}

}  // namespace Platform::Trace
