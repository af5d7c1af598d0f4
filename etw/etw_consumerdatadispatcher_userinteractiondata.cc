#include "etw/etw_consumerdatadispatcher_userinteractiondata.h"

#include "etw/event_values.h"
#include "utils/trace_log.h"
#include "utils/variant_conversion.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr char kTraceSourceFile[] = "etw_consumerdatadispatcher_userinteractiondata";

// The property's value in place; a missing property reads as an empty value, which leaves the
// field as it is.
const Platform::Variant& ValueOf(const Utils::EventDataList& properties, std::wstring_view name) {
    // Returning a shared empty value in place of null lets the callers convert or dereference the
    // result without a test of their own.
    const Platform::Variant* value = FindProperty(properties, name);
    return value ? *value : UserInteractionRecord::kNoValue;
}

}  // namespace

ETW_ConsumerDataDispatcher_UserInteractionData::ETW_ConsumerDataDispatcher_UserInteractionData(
    const std::wstring& logFilePath, std::int32_t consumerIntervalMs)
    : CollectionDispatcher(logFilePath, consumerIntervalMs) {}

ETW_ConsumerDataDispatcher_UserInteractionData::~ETW_ConsumerDataDispatcher_UserInteractionData() {
    // The consumer has to be stopped before the database member is destroyed, because events on
    // its thread still reach OnEvent and EventDatabase.
    CloseConsumer();
}

void ETW_ConsumerDataDispatcher_UserInteractionData::OnEvent(
    Platform::Guid, std::int32_t, const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
    const Utils::EventDataList& properties) {
    // The emptiness test must come first, since front() on an empty list is undefined. EventType
    // is accepted only as the first property.
    if (properties.empty() || properties.front().name != L"EventType")
        return;
    // A different type ends the handling before a row is requested, so the slot stays unmarked and
    // StoreEvent passes over it.
    if (ToInt32(properties.front().value, Platform::VarType::Int) != kAcceptedEventType)
        return;
    UserInteractionRecord record;
    record.localTime = localTime;
    record.nanoseconds = nanoseconds;
    // The conversion's result is not checked: a missing or unsuitable value leaves the record's
    // default, and the event is still stored.
    Utils::VariantToString(ValueOf(properties, L"AssemblyVersion"), record.version);
    Utils::VariantToInt(ValueOf(properties, L"SourceLocation"), record.location);
    Utils::VariantToInt(ValueOf(properties, L"Event"), record.event);
    Utils::VariantToInt(ValueOf(properties, L"EventQualifier"), record.eventQualifier);
    // These four keep their original variant type and are not copied here. Each points either into
    // the property list or at the shared empty value, so none is null when OnEvent calls
    // ProcessEvent.
    record.oldValue = &ValueOf(properties, L"OldValue");
    record.newValue = &ValueOf(properties, L"NewValue");
    record.eventSpecific1 = &ValueOf(properties, L"EventSpecific1");
    record.eventSpecific2 = &ValueOf(properties, L"EventSpecific2");
    ProcessEvent(record);
}

// The four value pointers of the record are dereferenced without a test, so a direct caller has to
// set them all, with kNoValue for a value that is absent.
void ETW_ConsumerDataDispatcher_UserInteractionData::ProcessEvent(
    const UserInteractionRecord& record) {
    // Computed once so that the trace and the row carry the same time. The nanoseconds go only to
    // the trace and are not part of the row.
    const std::int64_t timeValue = ToEventTimeValue(record.localTime);
    // Keeps the four ToTraceText conversions from running when verbose tracing is off.
    if (IsTraceLevelEnabled(Utils::kTraceLevelVerbose)) {
        TRACE_LINE(Utils::kTraceLevelVerbose, kTraceSourceFile,
                   L"UserInteractionData::ProcessEvent AssemblyVersion=%ls, Time=%lld, "
                   L"Nanoseconds=%lld, SourceLocation=%ld, Event=%ld, EventQualifier=%ld, "
                   L"OldValue=%ls, NewValue=%ls, EventSpecific1=%ls, EventSpecific2=%ls",
                   record.version, timeValue, record.nanoseconds, record.location, record.event,
                   record.eventQualifier, ToTraceText(*record.oldValue),
                   ToTraceText(*record.newValue), ToTraceText(*record.eventSpecific1),
                   ToTraceText(*record.eventSpecific2));
    }
    if (!database)
        return;
    // With a database set, PrepareEvent makes this non-null, and the row waits in its slot until
    // StoreEvent inserts it under the database lock.
    if (ActivityLogDB::PreparedRow* row = RowBeingPrepared()) {
        ActivityLogDB::PrepareUserInteractions(
            *row, timeValue, record.version, record.location, record.event, record.eventQualifier,
            *record.oldValue, *record.newValue, *record.eventSpecific1, *record.eventSpecific2);
        return;
    }
    // Used when ProcessEvent runs outside PrepareEvent: the row is inserted immediately, and a
    // failure is not passed back to the caller.
    static_cast<void>(database->TableInsertIntoUserInteractions(
        timeValue, record.version, record.location, record.event, record.eventQualifier,
        *record.oldValue, *record.newValue, *record.eventSpecific1, *record.eventSpecific2));
}

}  // namespace NorvakNetworkTrackingService
