#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"

#include <array>

#include "etw/event_values.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr char kTraceSourceFile[] = "etw_consumerdatadispatcher_intelligenceevents";
// Tied to the trace line in ProcessEvent, whose format and arguments spell out five pairs by hand;
// a change here needs the same change there.
constexpr std::size_t kTracedAttributes = 5;

}  // namespace

ETW_ConsumerDataDispatcher_IntelligenceEvents::ETW_ConsumerDataDispatcher_IntelligenceEvents(
    const std::wstring& logFilePath, std::int32_t consumerIntervalMs)
    : CollectionDispatcher(logFilePath, consumerIntervalMs) {}

ETW_ConsumerDataDispatcher_IntelligenceEvents::~ETW_ConsumerDataDispatcher_IntelligenceEvents() {
    // Stops the consumer while the database and the attribute array still exist, since OnEvent
    // uses both.
    CloseConsumer();
}

void ETW_ConsumerDataDispatcher_IntelligenceEvents::OnEvent(
    Platform::Guid, std::int32_t opcode, const Platform::SystemTime& localTime, std::uint64_t,
    const Utils::EventDataList& properties) {
    // The attributes of the last event are overwritten in place, so that their texts keep their
    // storage; those this event does not fill are emptied.
    ActivityLogDB::IntelligenceAttributes& attributes = eventAttributes;
    std::size_t attributeCount = 0;
    std::int32_t type = 0;
    std::int32_t category = 0;
    std::int32_t eventToClear = 0;
    // The order of the properties matters only for the attributes. For EventType, A, EventToClear,
    // B the result is A in attribute 0, B in attribute 1 and a count of 2, with the category left
    // at 0.
    for (const Utils::EventData& property : properties) {
        if (property.name == L"EventType") {
            // When a name occurs twice, the last value wins. A value that does not convert leaves
            // by exception with the array partly overwritten; the next event that gets through the
            // loop overwrites or empties each entry, so nothing of it remains.
            type = ToInt32(property.value, Platform::VarType::I4);
        } else if (property.name == L"EventCategory") {
            category = ToInt32(property.value, Platform::VarType::I4);
        } else if (property.name == L"EventToClear") {
            // The three named properties are tested before the attribute branch, so they do not
            // use up an attribute even when the array still has room.
            eventToClear = ToInt32(property.value, Platform::VarType::I4);
        } else if (attributeCount < attributes.size()) {
            // Once the array is full, this branch is no longer taken and further properties are
            // skipped, while the three named ones are still recognised after that point.
            attributes[attributeCount++] = property;
        }
    }
    // Without this loop, an event with two attributes that follows one with six would be stored
    // with four pairs of its predecessor.
    for (std::size_t i = attributeCount; i < attributes.size(); ++i) {
        attributes[i].name.clear();
        attributes[i].value = Platform::Variant();
    }
    // The opcode goes in as providerId; the provider's GUID is not used, so the row tells
    // providers apart by opcode alone.
    ProcessEvent(localTime, opcode, type, category, eventToClear, attributes);
}

void ETW_ConsumerDataDispatcher_IntelligenceEvents::ProcessEvent(
    const Platform::SystemTime& localTime, std::int32_t providerId, std::int32_t type,
    std::int32_t category, std::int32_t eventToClear,
    const ActivityLogDB::IntelligenceAttributes& attributes) {
    const std::int64_t timeValue = ToEventTimeValue(localTime);
    // The attribute values are turned into text only when verbose tracing is on. A conversion
    // error here comes before the row is requested, so the event is then not stored.
    if (IsTraceLevelEnabled(Utils::kTraceLevelVerbose)) {
        std::array<std::wstring, kTracedAttributes> values;
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = ToTraceText(attributes[i].value);
        TRACE_LINE(Utils::kTraceLevelVerbose, kTraceSourceFile,
                   L"IntelligenceEvents::ProcessEvent timeT=%lld, lProviderID=%ld, lType=%ld, "
                   L"lCategory=%ld, lEventToClear=%ld, strAttrName1=%ls, vtAttrValue1=%ls, "
                   L"strAttrName2=%ls, vtAttrValue2=%ls, strAttrName3=%ls, vtAttrValue3=%ls, "
                   L"strAttrName4=%ls, vtAttrValue4=%ls, strAttrName5=%ls, vtAttrValue5=%ls",
                   timeValue, providerId, type, category, eventToClear, attributes[0].name,
                   values[0], attributes[1].name, values[1], attributes[2].name, values[2],
                   attributes[3].name, values[3], attributes[4].name, values[4]);
    }
    // Tested after the trace, so events are traced even without a database.
    if (!database)
        return;
    // A row is offered only while PrepareEvent runs with a database set. The row gets all the
    // attributes, not just the five that are traced.
    if (ActivityLogDB::PreparedRow* row = RowBeingPrepared()) {
        ActivityLogDB::PrepareIntelligenceEvents(*row, timeValue, providerId, type, category,
                                                 eventToClear, attributes);
        return;
    }
    // The path for calls made outside batch preparation; the insert's result is deliberately
    // discarded.
    static_cast<void>(database->TableInsertIntoIntelligenceEvents(
        timeValue, providerId, type, category, eventToClear, attributes));
}

}  // namespace NorvakNetworkTrackingService
