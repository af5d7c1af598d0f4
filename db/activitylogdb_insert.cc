// The four insert operations of ActivityLogDB and the pruning of IntelligenceEvents_UX.
#include "db/activitylogdb.h"
#include "db/database_failure.h"
#include "utils/format.h"
#include "utils/guid_text.h"
#include "utils/time_text.h"

namespace NorvakNetworkTrackingService {
namespace {

// OR IGNORE works with the UNIQUE constraint on GUID: a second insert for the same machine adds
// nothing and raises no error, so the row can be sent again after a repair. A changed country or
// model does not update the stored row.
constexpr wchar_t kInsertMachineData[] =
    L"INSERT OR IGNORE INTO MachineData (GUID, Country, SystemModel, SystemManufacturer, "
    L"TesraWired, TesraWireless) Values (?,?,?,?,?,?);";

// The nine placeholders are bound by position, so PrepareUserInteractions must list its values in
// this column order. ID is left out and SQLite assigns it.
constexpr wchar_t kInsertUserInteractions[] =
    L"INSERT INTO UserInteractions (Time, Version, Location, Event, EventQualifier, OldValue, "
    L"NewValue, EventSpecific1, EventSpecific2) Values (?,?,?,?,?,?,?,?,?);";

// PrepareAppDomainStatistics supplies the fourteen values in this order. A column moved here has
// to move there too, since two swapped text values would be stored without an error.
constexpr wchar_t kInsertAppDomainStatistics[] =
    L"INSERT INTO AppDomainStatistics (Name, Description, Category, Priority, TimeStart, "
    L"TimeEnd, BandwidthUp, BandwidthDown, NetworkInterfaceType, MACAddress, NetworkName, BSSID, "
    L"APScore, CurrentProfile) Values (?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

// Preceded by "INSERT INTO" and one of the two intelligence table names.
constexpr wchar_t kIntelligenceEventsColumnsAndValues[] =
    L"(Time, ProviderID, Type, Category, EventToClear, AttrName1, AttrValue1, AttrName2, "
    L"AttrValue2, AttrName3, AttrValue3, AttrName4, AttrValue4, AttrName5, AttrValue5, AttrName6, "
    L"AttrValue6, AttrName7, AttrValue7, AttrName8, AttrValue8, AttrName9, AttrValue9) "
    L"Values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

constexpr wchar_t kCountIntelligenceUX[] = L"Select Count (*) from IntelligenceEvents_UX";
// A new row normally gets the highest id plus one, so ascending order puts the oldest rows first.
// The limit sits in a subquery because SQLite accepts LIMIT directly on a DELETE only when built
// with that option.
constexpr wchar_t kPruneIntelligenceUXTemplate[] =
    L"DELETE FROM IntelligenceEvents_UX WHERE id IN(SELECT id FROM IntelligenceEvents_UX ORDER "
    L"BY id ASC LIMIT %ld)";

// Shared by the inserts into both intelligence tables; the SQL that fills the placeholder is what
// names the table.
constexpr wchar_t kIntelligenceInsertFailed[] =
    L"TableInsertIntoIntelligenceEvents Failed.  SQL is -->%ls<--";
constexpr wchar_t kIntelligenceInsertFailedEvent[] =
    L"Database Table(IntelligenceEvents) Insertion Failed";

// The inserts run for every event, each made once.
const StatementText& UserInteractionsInsert() {
    // Built once on the first call, even when several threads arrive together; the returned
    // reference stays valid until the program ends.
    static const StatementText text{kInsertUserInteractions};
    return text;
}

const StatementText& AppDomainStatisticsInsert() {
    static const StatementText text{kInsertAppDomainStatistics};
    return text;
}

// A table name cannot be bound as a parameter, so each table has its own full text. Both are built
// on the first call, whichever is asked for. Nothing is put between INSERT INTO and the name, so
// the separation has to come from the table constant itself.
const StatementText& IntelligenceInsert(bool uploadTable) {
    static const StatementText upload{std::wstring(L"INSERT INTO") +
                                      ActivityLogDB::kIntelligenceUploadTable +
                                      kIntelligenceEventsColumnsAndValues};
    static const StatementText ux{std::wstring(L"INSERT INTO") +
                                  ActivityLogDB::kIntelligenceUXTable +
                                  kIntelligenceEventsColumnsAndValues};
    return uploadTable ? upload : ux;
}

SqlValue Integer(std::int64_t value) {
    return value;
}

SqlValue Time(std::int64_t seconds) {
    return SqlText(Utils::TimeToText(seconds));
}

// The four value columns of UserInteractions are NOT NULL, so a missing value becomes empty text;
// a NULL would make SQLite reject the whole row.
SqlValue UserInteractionValue(const Platform::Variant& value) {
    return VariantToSqlValue(value, MissingValue::AsEmptyText);
}

}  // namespace

bool ActivityLogDB::TableInsertIntoMachineData(const Platform::Guid& machineGuid,
                                               const std::wstring& country,
                                               const std::wstring& systemModel,
                                               const std::wstring& systemManufacturer,
                                               std::int32_t wiredAdapterPresent,
                                               std::int32_t wirelessAdapterPresent) {
    // Text and values travel together in one object because InsertMachineRow keeps a copy of it to
    // run again on a new or repaired file.
    const BoundStatement statement{kInsertMachineData,
                                   {SqlText(Utils::GuidToString(machineGuid)), SqlText(country),
                                    SqlText(systemModel), SqlText(systemManufacturer),
                                    Integer(wiredAdapterPresent), Integer(wirelessAdapterPresent)}};
    return InsertMachineRow(statement);
}

bool ActivityLogDB::InsertMachineRow(const BoundStatement& statement) {
    return CountedWrite([this, &statement] {
        const Outcome outcome =
            RunClassified(statement, L"TableInsertIntoMachineData Failed.  SQL is -->%ls<--",
                          __LINE__, L"Database Table(Machine Data) Insertion Failed");
        // Every export joins with this row: a new file must get it again, even when the store
        // refused it the first time.
        if (outcome != Outcome::OwnFailure)
            machineRow_ = statement;
        if (outcome == Outcome::Succeeded)
            NoteChangedRows(EventTable::MachineData);
        return outcome == Outcome::Succeeded;
    });
}

bool ActivityLogDB::TableInsertIntoUserInteractions(std::int64_t time, const std::wstring& version,
                                                    std::int32_t location, std::int32_t event,
                                                    std::int32_t eventQualifier,
                                                    const Platform::Variant& oldValue,
                                                    const Platform::Variant& newValue,
                                                    const Platform::Variant& eventSpecific1,
                                                    const Platform::Variant& eventSpecific2) {
    PreparedRow row;
    PrepareUserInteractions(row, time, version, location, event, eventQualifier, oldValue, newValue,
                            eventSpecific1, eventSpecific2);
    return InsertPreparedRow(row);
}

bool ActivityLogDB::TableInsertIntoAppDomainStatistics(
    const std::wstring& name, const std::wstring& description, const std::wstring& category,
    std::int32_t priority, std::int64_t timeStart, std::int64_t timeEnd, std::int64_t bytesUp,
    std::int64_t bytesDown, std::int32_t networkInterfaceType, const std::wstring& macAddress,
    const std::wstring& networkName, const std::wstring& bssid, std::int32_t apScore,
    const std::wstring& currentProfile) {
    PreparedRow row;
    PrepareAppDomainStatistics(row, name, description, category, priority, timeStart, timeEnd,
                               bytesUp, bytesDown, networkInterfaceType, macAddress, networkName,
                               bssid, apScore, currentProfile);
    return InsertPreparedRow(row);
}

bool ActivityLogDB::TableInsertIntoIntelligenceEvents(std::int64_t time, std::int32_t providerId,
                                                      std::int32_t type, std::int32_t category,
                                                      std::int32_t eventToClear,
                                                      const IntelligenceAttributes& attributes) {
    // The values are converted before lock_ is taken; InsertIntelligenceRow takes it for the
    // database work.
    PreparedRow row;
    PrepareIntelligenceEvents(row, time, providerId, type, category, eventToClear, attributes);
    return InsertPreparedRow(row);
}

void ActivityLogDB::PrepareUserInteractions(PreparedRow& row, std::int64_t time,
                                            const std::wstring& version, std::int32_t location,
                                            std::int32_t event, std::int32_t eventQualifier,
                                            const Platform::Variant& oldValue,
                                            const Platform::Variant& newValue,
                                            const Platform::Variant& eventSpecific1,
                                            const Platform::Variant& eventSpecific2) {
    row.table = PreparedRow::Table::UserInteractions;
    // assign replaces whatever the row held, so a PreparedRow can be filled again. The order is
    // that of the columns in kInsertUserInteractions.
    row.values.assign({Time(time), SqlText(version), Integer(location), Integer(event),
                       Integer(eventQualifier), UserInteractionValue(oldValue),
                       UserInteractionValue(newValue), UserInteractionValue(eventSpecific1),
                       UserInteractionValue(eventSpecific2)});
}

void ActivityLogDB::PrepareAppDomainStatistics(
    PreparedRow& row, const std::wstring& name, const std::wstring& description,
    const std::wstring& category, std::int32_t priority, std::int64_t timeStart,
    std::int64_t timeEnd, std::int64_t bytesUp, std::int64_t bytesDown,
    std::int32_t networkInterfaceType, const std::wstring& macAddress,
    const std::wstring& networkName, const std::wstring& bssid, std::int32_t apScore,
    const std::wstring& currentProfile) {
    row.table = PreparedRow::Table::AppDomainStatistics;
    row.values.assign({SqlText(name), SqlText(description), SqlText(category), Integer(priority),
                       Time(timeStart), Time(timeEnd), Integer(bytesUp), Integer(bytesDown),
                       Integer(networkInterfaceType), SqlText(macAddress), SqlText(networkName),
                       SqlText(bssid), Integer(apScore), SqlText(currentProfile)});
}

// Five fixed values and two for each attribute must fill 23 placeholders, so attributes has to
// hold nine entries: 5 + 9 * 2 = 23. Unused entries still count, as a pair of NULLs.
void ActivityLogDB::PrepareIntelligenceEvents(PreparedRow& row, std::int64_t time,
                                              std::int32_t providerId, std::int32_t type,
                                              std::int32_t category, std::int32_t eventToClear,
                                              const IntelligenceAttributes& attributes) {
    row.table = PreparedRow::Table::IntelligenceEvents;
    std::vector<SqlValue>& values = row.values;
    // EventToClear is the one fixed column that allows NULL, and zero or a negative number means
    // there is no such event: 7 is stored as 7, while 0 and -3 become NULL.
    values.assign({Time(time), Integer(providerId), Integer(type), Integer(category),
                   eventToClear > 0 ? Integer(eventToClear) : SqlNull{}});
    for (const IntelligenceAttribute& attribute : attributes) {
        // An attribute lacking its name or its value loses both, but its place is kept so that
        // later ones stay in their own columns. With an empty second name, values 7 and 8 are NULL
        // and the third attribute still lands at 9 and 10, AttrName3 and AttrValue3.
        if (attribute.name.empty() || attribute.value.IsNull()) {
            values.insert(values.end(), {SqlNull{}, SqlNull{}});
        } else {
            values.push_back(SqlText(attribute.name));
            values.push_back(VariantToSqlValue(attribute.value, MissingValue::AsNull));
        }
    }
}

bool ActivityLogDB::InsertPreparedRow(const PreparedRow& row) {
    return CountedWrite([this, &row] {
        switch (row.table) {
            case PreparedRow::Table::UserInteractions:
                if (!RunReported(UserInteractionsInsert(), row.values,
                                 L"TableInsertIntoUserInteractions Failed.  SQL is -->%ls<--",
                                 __LINE__, L"Database Table(User Interactions) Insertion Failed"))
                    return false;
                NoteChangedRows(EventTable::UserInteractions);
                return true;
            case PreparedRow::Table::AppDomainStatistics:
                if (!RunReported(AppDomainStatisticsInsert(), row.values,
                                 L"TableInsertIntoAppDomainStatistics Failed.  SQL is -->%ls<--",
                                 __LINE__,
                                 L"Database Table(App Domain Statistics) Insertion Failed"))
                    return false;
                NoteChangedRows(EventTable::AppDomainStatistics);
                return true;
            case PreparedRow::Table::IntelligenceEvents:
                return InsertIntelligenceRow(row.values);
        }
        return false;
    });
}

bool ActivityLogDB::InsertIntelligenceRow(const std::vector<SqlValue>& values) {
    // One set of values for both tables' inserts.
    std::lock_guard guard(lock_);
    bool succeeded = true;
    if (intelligenceUploadEnabled_.load()) {
        succeeded = RunReported(IntelligenceInsert(true), values, kIntelligenceInsertFailed,
                                __LINE__, kIntelligenceInsertFailedEvent);
        if (succeeded)
            NoteChangedRows(EventTable::IntelligenceUpload);
    }
    if (!RunReported(IntelligenceInsert(false), values, kIntelligenceInsertFailed, __LINE__,
                     kIntelligenceInsertFailedEvent))
        return false;
    NoteChangedRows(EventTable::IntelligenceUX);

    std::int32_t rows = 0;
    if (!CountIntelligenceUXRows(rows)) {
        Fail(Utils::FormatWString(
                 L"TableInsertIntoIntelligenceEvents to Get Row Count Failed.  SQL is -->%ls<--",
                 kCountIntelligenceUX),
             __LINE__, L"Database Table(IntelligenceEvents) to Get Row Count Failed");
        return false;
    }
    // A prune of no rows would delete nothing: it is not run.
    if (rows > maxRowsIntelligenceUX_ && rowsToPruneIntelligenceUX_ != 0) {
        const std::wstring prune =
            Utils::FormatWString(kPruneIntelligenceUXTemplate, rowsToPruneIntelligenceUX_);
        const std::uint64_t epochBefore = connection_.ChangeEpoch();
        if (connection_.Execute(prune)) {
            FollowIntelligenceUXRows(epochBefore, -connection_.LastChanges());
            NoteChangedRows(EventTable::IntelligenceUX, -1);
        } else {
            Fail(Utils::FormatWString(L"TableInsertIntoIntelligenceEvents to Delete Oldest Rows "
                                      L"Failed.  SQL is -->%ls<--",
                                      prune),
                 __LINE__, L"Database Table(IntelligenceEvents) to Delete Oldest Rows Failed");
            return false;
        }
    }
    return succeeded;
}

// Carries a known change into the kept count, so that a prune does not force a new count. From
// 1001 rows, a change of -100 gives 901. A count that was already out of date is left alone, and
// its old epoch makes the next call count again.
void ActivityLogDB::FollowIntelligenceUXRows(std::uint64_t epochBefore, std::int64_t rowsChanged) {
    if (!intelligenceUXRows_ || intelligenceUXRows_->changeEpoch != epochBefore)
        return;
    intelligenceUXRows_->rows = static_cast<std::int32_t>(intelligenceUXRows_->rows + rowsChanged);
    intelligenceUXRows_->changeEpoch = connection_.ChangeEpoch();
}

bool ActivityLogDB::CountIntelligenceUXRows(std::int32_t& rows) {
    // An open batch holds the write lock from its BEGIN IMMEDIATE on, so no other connection can
    // commit before it ends: the data version read once in the batch holds for all its inserts.
    const bool inBatch = batchOpen_ && connection_.InTransaction();
    std::int32_t dataVersion = intelligenceUXRows_ ? intelligenceUXRows_->dataVersion : 0;
    const bool versionRead = (inBatch && dataVersionReadInBatch_ && intelligenceUXRows_) ||
                             connection_.ExecuteScalarInt(L"PRAGMA data_version", dataVersion);
    // Outside a batch this becomes false, so the first insert of the next batch reads the version
    // again.
    dataVersionReadInBatch_ = inBatch && versionRead;
    if (versionRead && intelligenceUXRows_ && intelligenceUXRows_->dataVersion == dataVersion &&
        intelligenceUXRows_->changeEpoch == connection_.ChangeEpoch()) {
        // Nothing but this connection's inserts since the count: the one just made is added.
        rows = ++intelligenceUXRows_->rows;
        return true;
    }
    // Dropped before counting, so a failed count leaves no old number behind for the next insert
    // to build on.
    intelligenceUXRows_.reset();
    if (!connection_.ExecuteScalarInt(kCountIntelligenceUX, rows))
        return false;
    // The full count already includes the new row, so nothing is added. Without a data version its
    // age could not be judged later, so it is used once and not kept.
    if (versionRead)
        intelligenceUXRows_ = KeptRowCount{rows, dataVersion, connection_.ChangeEpoch()};
    return true;
}

}  // namespace NorvakNetworkTrackingService
