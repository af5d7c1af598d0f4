#include "etw/etw_consumerdatadispatcher_appdomainstatistics.h"

#include "etw/event_values.h"
#include "utils/trace_log.h"
#include "utils/variant_conversion.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr char kTraceSourceFile[] = "etw_consumerdatadispatcher_appdomainstatistics";

// Each reading leaves the field as it is when the property is missing or does not convert.
void ReadText(const Utils::EventDataList& properties, std::wstring_view name, std::wstring& field) {
    if (const Platform::Variant* value = FindProperty(properties, name))
        Utils::VariantToString(*value, field);
}

void ReadInt(const Utils::EventDataList& properties, std::wstring_view name, std::int32_t& field) {
    if (const Platform::Variant* value = FindProperty(properties, name))
        Utils::VariantToInt(*value, field);
}

void ReadInt64(const Utils::EventDataList& properties, std::wstring_view name,
               std::int64_t& field) {
    if (const Platform::Variant* value = FindProperty(properties, name))
        Utils::VariantToInt64(*value, field);
}

}  // namespace

ETW_ConsumerDataDispatcher_AppDomainStatistics::ETW_ConsumerDataDispatcher_AppDomainStatistics(
    const std::wstring& logFilePath, std::int32_t consumerIntervalMs)
    : CollectionDispatcher(logFilePath, consumerIntervalMs) {}

ETW_ConsumerDataDispatcher_AppDomainStatistics::~ETW_ConsumerDataDispatcher_AppDomainStatistics() {
    // Has to happen here and not just in the base destructor: the database member and this class's
    // OnEvent are gone by the time that one runs, while the consumer's thread could still deliver
    // an event.
    CloseConsumer();
}

void ETW_ConsumerDataDispatcher_AppDomainStatistics::OnEvent(
    Platform::Guid, std::int32_t, const Platform::SystemTime&, std::uint64_t,
    const Utils::EventDataList& properties) {
    // The type counts only in first place; an event that carries EventType further back is ignored
    // like one without it.
    if (properties.empty() || properties.front().name != L"EventType")
        return;
    // A conversion error thrown here leaves OnEvent before any row is requested, and PrepareEvent
    // catches it, so only this event is lost.
    if (ToInt32(properties.front().value, Platform::VarType::Int) != kAcceptedEventType)
        return;
    // Missing properties do not reject the event. One that carries only EventType 58 and Name
    // still gives a row, with empty texts and zeros in the other fields, and with the name as its
    // description.
    AppDomainStatisticsRecord record;
    ReadText(properties, L"Name", record.name);
    ReadText(properties, L"Description", record.description);
    ReadText(properties, L"Category", record.category);
    ReadInt(properties, L"Priority", record.priority);
    ReadInt64(properties, L"TimeStart", record.timeStart);
    ReadInt64(properties, L"TimeEnd", record.timeEnd);
    ReadInt64(properties, L"Up", record.bandwidthUp);
    ReadInt64(properties, L"Down", record.bandwidthDown);
    ReadInt(properties, L"NetworkInterfaceType", record.networkInterfaceType);
    ReadText(properties, L"MACAddress", record.macAddress);
    ReadText(properties, L"NetworkName", record.networkName);
    ReadText(properties, L"BSSID", record.bssid);
    ReadInt(properties, L"APScore", record.apScore);
    ReadText(properties, L"CurrentProfile", record.currentProfile);
    ProcessEvent(record);
}

void ETW_ConsumerDataDispatcher_AppDomainStatistics::ProcessEvent(
    const AppDomainStatisticsRecord& record) {
    // The trace shows the description as received, before the name takes its place below, and is
    // written even when no database is set.
    TRACE_LINE(Utils::kTraceLevelVerbose, kTraceSourceFile,
               L"AppDomainStatistics::ProcessEvent Name=%ls, Description=%ls, Category=%ls, "
               L"Priority=%ld, timetStart=%lld, timetEnd=%lld, BandwidthUp=%lld, "
               L"BandwidthDown=%lld, NetworkInterfacetype=%ld, MACAddress=%ls, NetworkName=%ls, "
               L"BSSID=%ls, APScore=%ld CurrentProfile = %ls",
               record.name, record.description, record.category, record.priority, record.timeStart,
               record.timeEnd, record.bandwidthUp, record.bandwidthDown,
               record.networkInterfaceType, record.macAddress, record.networkName, record.bssid,
               record.apScore, record.currentProfile);
    if (!database)
        return;
    // Both choices are strings of the record, so the reference copies nothing and stays valid for
    // the whole call. With name "a.exe" and an empty description, "a.exe" goes into both columns.
    const std::wstring& description = record.description.empty() ? record.name : record.description;
    // Asking for the row already marks the slot as filled, so this must come after the decision to
    // store the event. The insertion itself follows later, in StoreEvent.
    if (ActivityLogDB::PreparedRow* row = RowBeingPrepared()) {
        ActivityLogDB::PrepareAppDomainStatistics(
            *row, record.name, description, record.category, record.priority, record.timeStart,
            record.timeEnd, record.bandwidthUp, record.bandwidthDown, record.networkInterfaceType,
            record.macAddress, record.networkName, record.bssid, record.apScore,
            record.currentProfile);
        return;
    }
    // Reached when a database is set but no event is being prepared, for example when ProcessEvent
    // is called directly. The result is dropped, so the caller does not learn of a refused insert.
    static_cast<void>(database->TableInsertIntoAppDomainStatistics(
        record.name, description, record.category, record.priority, record.timeStart,
        record.timeEnd, record.bandwidthUp, record.bandwidthDown, record.networkInterfaceType,
        record.macAddress, record.networkName, record.bssid, record.apScore,
        record.currentProfile));
}

}  // namespace NorvakNetworkTrackingService
