// The three dispatchers behind their real sessions: events written by the providers become
// exactly the rows their properties describe, and the events a dispatcher does not accept leave
// no row and do not disturb the next one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "etw/etw_consumerdatadispatcher_appdomainstatistics.h"
#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "etw/etw_consumerdatadispatcher_userinteractiondata.h"
#include "tests/etw/collection_fixture.h"

namespace CollectionTest {
namespace {

using NorvakNetworkTrackingService::AppDomainStatisticsSession;
using NorvakNetworkTrackingService::IntelligenceEventsSession;
using NorvakNetworkTrackingService::UserInteractionSession;
using Platform::Trace::InType;

// Checks event storage end to end: a session is started on the fixture's database, events go out
// through the providers, the session is stopped, and the tables are queried as text. Collect runs
// that sequence for one session type, so a test supplies only the writing and the expected rows.
// The rows stay in database_ after the session is gone, which is why tests that collect repeatedly
// into one table empty it first. The case of repeated names skips the sessions and calls OnEvent
// on the dispatchers itself.
class DispatchersTest : public CollectionFixture {
  protected:
    // Runs the collection while the events are written; its stop's last pass delivers them.
    template <typename Session>
    void Collect(const std::function<void()>& writeEvents) {
        Session session(kNoPassIntervalMs);
        // The database is handed over before Start, because a collection that has none stores
        // nothing.
        session.SetDatabase(database_);
        session.Start();
        // The writing has to lie between Start and Stop: an event written while no session runs is
        // taken by nobody.
        writeEvents();
        session.Stop();
    }
};

// Query returns text, so a column without a value is expected as the word NULL. The count is the
// number of columns left unfilled, two for each unused attribute pair.
std::vector<std::string> Nulls(std::size_t count) {
    return std::vector<std::string>(count, "NULL");
}

// The first list is taken by value and extended in place, so the caller's list stays as it was.
// Eight leading values and Nulls(14) give the 22 columns of an intelligence row.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Four named columns and nine name/value pairs make 22 columns, and an expected row must list them
// in this order. Ordering by ID lets a test with several events compare the rows in the order they
// were stored.
constexpr char kIntelligenceColumns[] =
    "select ProviderID, Type, Category, EventToClear, AttrName1, AttrValue1, AttrName2, "
    "AttrValue2, AttrName3, AttrValue3, AttrName4, AttrValue4, AttrName5, AttrValue5, "
    "AttrName6, AttrValue6, AttrName7, AttrValue7, AttrName8, AttrValue8, AttrName9, AttrValue9 "
    "from IntelligenceEvents_UX order by ID";

TEST_F(DispatchersTest, IntelligenceEventBecomesItsRow) {
    Collect<IntelligenceEventsSession>([] {
        EventDescriptor descriptor;
        // The opcode is what the ProviderID column is expected to show, not the provider's GUID.
        // An event written with a default descriptor shows 0 there.
        descriptor.opcode = 205;
        Write(kIntelligenceProvider,
              EventFields()
                  .Int32("EventType", 3)
                  .Int32("EventCategory", 1)
                  .UnicodeString("SSID", L"HomeNet")
                  .Int32("RSSI", -60),
              descriptor);
    });
    // Two attributes fill four of the 18 attribute columns, so 14 remain NULL. EventToClear was
    // not sent and is NULL too, whereas a missing type or category would be 0.
    EXPECT_EQ(
        Query(kIntelligenceColumns),
        (Rows{Concat({"205", "3", "1", "NULL", "SSID", "HomeNet", "RSSI", "-60"}, Nulls(14))}));
}

TEST_F(DispatchersTest, IntelligenceNamedPropertiesAnywhereAndAtMostNineAttributes) {
    Collect<IntelligenceEventsSession>([] {
        // The named properties between and after the attributes; twelve attributes.
        EventFields fields;
        // EventToClear stands between the attributes a1 and a2 and must not use up an attribute
        // pair.
        fields.UnicodeString("a1", L"v1").Int32("EventToClear", 9);
        for (int i = 2; i <= 12; ++i)
            fields.Int32("a" + std::to_string(i), i);
        // The named properties arrive as an 8-bit integer and as ANSI text, yet both must end up
        // as plain numbers, 4 and 7.
        fields.UInt8("EventCategory", 4).AnsiString("EventType", "7");
        Write(kIntelligenceProvider, fields);
        // No properties at all still makes a row.
        Write(kIntelligenceProvider, EventFields());
    });
    std::vector<std::string> attributes{"a1", "v1"};
    // Only a2 to a9 are expected after a1. The attributes a10 to a12 are dropped without costing
    // the event its row.
    for (int i = 2; i <= 9; ++i)
        attributes.insert(attributes.end(), {"a" + std::to_string(i), std::to_string(i)});
    EXPECT_EQ(Query(kIntelligenceColumns), (Rows{Concat({"0", "7", "4", "9"}, attributes),
                                                 Concat({"0", "0", "0", "NULL"}, Nulls(18))}));
}

// The decoder reads a property by its name, so a repeated name reaches the dispatcher with the
// first one's bytes; these cases hand the lists to the dispatchers directly.
TEST_F(DispatchersTest, RepeatedNamesLaterTypeFieldWinsFirstRecordFieldWins) {
    using Platform::Variant;
    const std::wstring unusedPath = L"unused.etl";
    // No session is involved here, so the dispatcher is built directly and gets its property lists
    // by hand. The path only satisfies the constructor.
    NorvakNetworkTrackingService::ETW_ConsumerDataDispatcher_IntelligenceEvents intelligence(
        unusedPath);
    intelligence.SetDatabase(database_);
    // EventType comes as 1 and then as 3, with the category between them. The later value
    // overwrites the earlier one, so the row has type 3.
    intelligence.OnEvent({}, 1, Platform::SystemTime{2024, 3, 2, 5, 12, 0, 0, 0}, 0,
                         {{L"EventType", Variant::FromInt(1)},
                          {L"EventCategory", Variant::FromInt(2)},
                          {L"EventType", Variant::FromInt(3)}});
    EXPECT_EQ(Query("select Type, Category from IntelligenceEvents_UX"), (Rows{{"3", "2"}}));

    NorvakNetworkTrackingService::ETW_ConsumerDataDispatcher_AppDomainStatistics appDomain(
        unusedPath);
    appDomain.SetDatabase(database_);
    // EventType leads the list because this dispatcher accepts an event only when that property
    // comes first. Of the two names the first is kept, the opposite of how the intelligence
    // dispatcher treats a repeated EventType.
    appDomain.OnEvent({}, 0, {}, 0,
                      {{L"EventType", Variant::FromInt(58)},
                       {L"Name", Variant::FromBStr(L"first")},
                       {L"Name", Variant::FromBStr(L"second")}});
    EXPECT_EQ(Query("select Name from AppDomainStatistics"), (Rows{{"first"}}));

    NorvakNetworkTrackingService::ETW_ConsumerDataDispatcher_UserInteractionData user(unusedPath);
    user.SetDatabase(database_);
    // The same rule holds for user interactions, whose accepted type is 30: OldValue stays 1
    // although a 2 follows.
    user.OnEvent({}, 0, Platform::SystemTime{2024, 3, 2, 5, 12, 0, 0, 0}, 0,
                 {{L"EventType", Variant::FromInt(30)},
                  {L"OldValue", Variant::FromInt(1)},
                  {L"OldValue", Variant::FromInt(2)}});
    EXPECT_EQ(Query("select OldValue from UserInteractions"), (Rows{{"1"}}));
}

TEST_F(DispatchersTest, IntelligenceEventsOfAllFiveProvidersAreStored) {
    const std::vector<Guid> providers{
        kIntelligenceProvider,
        {0x5f4cc6c5, 0x23a2, 0x42b0, {0x81, 0xe9, 0xef, 0x1e, 0x99, 0x4f, 0x67, 0x45}},
        {0x25838fc0, 0x3bf7, 0x402e, {0xa7, 0xc4, 0x09, 0xcc, 0x4d, 0x04, 0x74, 0xe6}},
        {0x1b294f65, 0x09bb, 0x4b63, {0x97, 0x8c, 0xc9, 0x97, 0xa9, 0xaa, 0xdd, 0x58}},
        {0xda38c669, 0xafe3, 0x4a6c, {0x81, 0xd8, 0xbd, 0x75, 0x00, 0x0d, 0x41, 0x6b}},
    };
    Collect<IntelligenceEventsSession>([&] {
        // Each provider gets its own type, 1 to 5 in list order, so a provider that is not enabled
        // shows up as a gap in the expected rows.
        int type = 0;
        for (const Guid& provider : providers)
            Write(provider, EventFields().Int32("EventType", ++type));
        // A provider of another collection is not enabled in this session.
        Write(kAppDomainProvider, EventFields().Int32("EventType", 99));
    });
    EXPECT_EQ(Query("select Type from IntelligenceEvents_UX order by ID"),
              (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
}

TEST_F(DispatchersTest, IntelligenceValueThatIsNoNumberLosesOnlyItsEvent) {
    Collect<IntelligenceEventsSession>([] {
        // Text that cannot be read as a number costs the whole event; it is not stored with type
        // 0.
        Write(kIntelligenceProvider, EventFields().UnicodeString("EventType", L"abc"));
        // 5,000,000,000 is beyond the 32-bit maximum of 2,147,483,647. The valid EventType beside
        // it does not save the event, so no partly filled row appears.
        Write(kIntelligenceProvider,
              EventFields().Int32("EventType", 1).Int64("EventCategory", 5'000'000'000));
        Write(kIntelligenceProvider, EventFields().UnicodeString("EventToClear", L"12"));
    });
    // The single row belongs to the third event, which shows that the two failures before it did
    // not end the pass. Its type is 0 because it sent none.
    EXPECT_EQ(Query("select Type, EventToClear from IntelligenceEvents_UX"), (Rows{{"0", "12"}}));
}

TEST_F(DispatchersTest, AppDomainStatisticsEventBecomesItsRow) {
    Collect<AppDomainStatisticsSession>([] {
        Write(kAppDomainProvider, EventFields()
                                      .Int32("EventType", 58)
                                      .UnicodeString("Name", L"Browser")
                                      .UInt64("Up", 1000)
                                      .UInt64("Down", 5000));
    });
    // Description was not sent and takes the value of Name. Other missing texts are empty, missing
    // numbers are 0, and missing times show as the start of 1970.
    EXPECT_EQ(Query("select Name, Description, Category, Priority, TimeStart, TimeEnd, "
                    "BandwidthUp, BandwidthDown, NetworkInterfaceType, MACAddress, NetworkName, "
                    "BSSID, APScore, CurrentProfile from AppDomainStatistics"),
              (Rows{{"Browser", "Browser", "", "0", "1970-01-01 00:00:00", "1970-01-01 00:00:00",
                     "1000", "5000", "0", "", "", "", "0", ""}}));
}

TEST_F(DispatchersTest, AppDomainStatisticsFieldsReadByNameWithTheirConversions) {
    Collect<AppDomainStatisticsSession>([] {
        // After the leading EventType the order is free, so CurrentProfile may come before Name.
        // The lower-case name is a different property and must not replace the first Name.
        Write(kAppDomainProvider, EventFields()
                                      .Int32("EventType", 58)
                                      .UnicodeString("CurrentProfile", L"Work")
                                      .UnicodeString("Name", L"first")
                                      .UnicodeString("Name", L"second")
                                      .UnicodeString("name", L"lower")
                                      .UnicodeString("Description", L"Mail")
                                      .AnsiString("Category", "Web")
                                      .UnicodeString("Priority", L"7")
                                      .Int64("TimeStart", 1709622489)
                                      .UInt32("TimeEnd", 1709622549)
                                      .UInt8("NetworkInterfaceType", 71)
                                      .UnicodeString("MACAddress", L"00:11:22:33:44:55")
                                      .UnicodeString("NetworkName", L"Home")
                                      .UnicodeString("BSSID", L"aa:bb")
                                      .Int16("APScore", -3));
        // Unlike in the intelligence collection, text that is no number does not cost the event:
        // Priority and Up become 0 and the row is kept. The double 2.5 is stored as 2.
        Write(kAppDomainProvider, EventFields()
                                      .Int32("EventType", 58)
                                      .UnicodeString("Priority", L"high")
                                      .UnicodeString("Up", L"much")
                                      .Double("Down", 2.5));
    });
    // The times are seconds since 1970, and the second is 60 greater than the first, hence
    // 07:08:09 and 07:09:09. In the second row Description is empty because there is no Name to
    // take over.
    EXPECT_EQ(Query("select Name, Description, Category, Priority, TimeStart, TimeEnd, "
                    "BandwidthUp, BandwidthDown, NetworkInterfaceType, MACAddress, NetworkName, "
                    "BSSID, APScore, CurrentProfile from AppDomainStatistics order by ID"),
              (Rows{{"first", "Mail", "Web", "7", "2024-03-05 07:08:09", "2024-03-05 07:09:09", "0",
                     "0", "71", "00:11:22:33:44:55", "Home", "aa:bb", "-3", "Work"},
                    {"", "", "", "0", "1970-01-01 00:00:00", "1970-01-01 00:00:00", "0", "2", "0",
                     "", "", "", "0", ""}}));
}

TEST_F(DispatchersTest, UserInteractionEventBecomesItsRow) {
    Collect<UserInteractionSession>([] {
        // An OldValue of 0 is a real value and must be stored as 0, not treated like a missing
        // one, which is stored as empty text.
        Write(kUserInteractionProvider, EventFields()
                                            .Int32("EventType", 30)
                                            .UnicodeString("AssemblyVersion", L"1.2.3.4")
                                            .Int32("SourceLocation", 5)
                                            .Int32("Event", 7)
                                            .Int32("OldValue", 0)
                                            .Int32("NewValue", 1)
                                            .Int32("EventSpecific1", 2)
                                            .Int32("EventSpecific2", 3));
        // OldValue may also be text and is kept as sent, while Event must be a number, so the text
        // x becomes 0. EventQualifier turns the text 4 into a number.
        Write(kUserInteractionProvider, EventFields()
                                            .Int32("EventType", 30)
                                            .UnicodeString("EventQualifier", L"4")
                                            .UnicodeString("OldValue", L"Off")
                                            .UnicodeString("Event", L"x"));
    });
    // Query shows an integer and its text form alike, so typeof is selected to prove that OldValue
    // keeps the type it was sent with.
    EXPECT_EQ(Query("select Version, Location, Event, EventQualifier, OldValue, NewValue, "
                    "EventSpecific1, EventSpecific2, typeof(OldValue) from UserInteractions "
                    "order by ID"),
              (Rows{{"1.2.3.4", "5", "7", "0", "0", "1", "2", "3", "integer"},
                    {"", "0", "0", "4", "Off", "", "", "", "text"}}));
}

// Each case is written first, then an event the dispatcher accepts: only the latter is stored.
struct IgnoredCase {
    const char* description;
    // The provider is a parameter because the same cases run against both the app/domain and the
    // user-interaction collection.
    std::function<void(const Guid& provider)> write;
};

// The caller passes a type that its own dispatcher refuses, since 58 is accepted by one collection
// and 30 by the other.
std::vector<IgnoredCase> IgnoredCases(int otherType) {
    // The first case copies otherType into its lambda. The list outlives this call, so a reference
    // to the parameter would dangle when the case runs.
    return {
        {"another EventType",
         [=](const Guid& p) { Write(p, EventFields().Int32("EventType", otherType)); }},
        {"EventType not first",
         [](const Guid& p) {
             // Both accepted types are written, so whichever dispatcher is under test sees its own
             // type and refuses it only because it is not the first property.
             Write(p, EventFields().UnicodeString("Name", L"x").Int32("EventType", 58));
             Write(p, EventFields().UnicodeString("Name", L"x").Int32("EventType", 30));
         }},
        {"no properties", [](const Guid& p) { Write(p, EventFields()); }},
        {"eventtype in another letter case",
         [](const Guid& p) {
             Write(p, EventFields().Int32("eventType", 58));
             Write(p, EventFields().Int32("eventType", 30));
         }},
        {"manifest-style event",
         [](const Guid& p) {
             EventDescriptor manifest;
             // The fields match those of an accepted event; the decoding source alone makes the
             // difference.
             manifest.decodingSource = Platform::Trace::DecodingSource::XmlFile;
             Write(p, EventFields().Int32("EventType", 58), manifest);
             Write(p, EventFields().Int32("EventType", 30), manifest);
         }},
        {"EventType text that is not a number",
         [](const Guid& p) { Write(p, EventFields().UnicodeString("EventType", L"fifty")); }},
    };
}

TEST_F(DispatchersTest, AppDomainStatisticsIgnoresWhatItDoesNotAccept) {
    for (const auto& ignored : IgnoredCases(57)) {
        SCOPED_TRACE(ignored.description);
        // All rounds share one database, so the row named next from the round before would
        // otherwise be counted again.
        ASSERT_TRUE(database_->ExecuteSQL(L"delete from AppDomainStatistics"));
        Collect<AppDomainStatisticsSession>([&] {
            ignored.write(kAppDomainProvider);
            // The accepted event sends its type as the text 58, which shows that numeric text
            // passes and that the text case above fails only for not being a number.
            Write(kAppDomainProvider,
                  EventFields().UnicodeString("EventType", L"58").UnicodeString("Name", L"next"));
        });
        EXPECT_EQ(Query("select Name from AppDomainStatistics"), (Rows{{"next"}}));
    }
}

TEST_F(DispatchersTest, UserInteractionIgnoresWhatItDoesNotAccept) {
    // Type 58 is the one the app/domain collection accepts, so this round also shows that the two
    // do not take each other's events.
    for (const auto& ignored : IgnoredCases(58)) {
        SCOPED_TRACE(ignored.description);
        ASSERT_TRUE(database_->ExecuteSQL(L"delete from UserInteractions"));
        Collect<UserInteractionSession>([&] {
            ignored.write(kUserInteractionProvider);
            // Here the accepted type is an 8-bit integer, so acceptance depends on the value 30
            // and not on the width it was sent in.
            Write(kUserInteractionProvider,
                  EventFields().UInt8("EventType", 30).UnicodeString("AssemblyVersion", L"next"));
        });
        EXPECT_EQ(Query("select Version from UserInteractions"), (Rows{{"next"}}));
    }
}

TEST_F(DispatchersTest, EventTimesShowUtcCalendarTimeAndAppDomainTimesAsSent) {
    // POSIX zone offsets count west: "XXX-2" is two hours east of UTC, so the events' timestamp
    // of 12:00:00.25 UTC is 14:00:00.250 local time.
    TestSupport::ScopedEnvironment zone("TZ", "XXX-2");
    EventDescriptor atNoon;
    // A FileTime counts steps of 100 nanoseconds, so 2,500,000 of them are the quarter second
    // after noon.
    atNoon.timestamp = Platform::FileTime{kNoonTicks + 2'500'000};
    Collect<IntelligenceEventsSession>(
        [&] { Write(kIntelligenceProvider, EventFields().Int32("EventType", 1), atNoon); });
    Collect<UserInteractionSession>(
        [&] { Write(kUserInteractionProvider, EventFields().Int32("EventType", 30), atNoon); });
    // These events carry the same timestamp, but the columns checked are filled from TimeStart and
    // TimeEnd, which hold seconds since 1970.
    Collect<AppDomainStatisticsSession>([&] {
        Write(kAppDomainProvider,
              EventFields()
                  .Int32("EventType", 58)
                  .Int64("TimeStart", 1709640000)
                  .Int64("TimeEnd", 1709640060),
              atNoon);
    });
    // The zone must not shift these two times, and the quarter second is dropped: 12:00:00.25 UTC
    // is stored as 12:00:00.
    EXPECT_EQ(Query("select Time from IntelligenceEvents_UX"), (Rows{{"2024-03-05 12:00:00"}}));
    EXPECT_EQ(Query("select Time from UserInteractions"), (Rows{{"2024-03-05 12:00:00"}}));
    // 1709640000 is 12:00:00 UTC, shown in local time.
    EXPECT_EQ(Query("select TimeStart, TimeEnd from AppDomainStatistics"),
              (Rows{{"2024-03-05 14:00:00", "2024-03-05 14:01:00"}}));
}

}  // namespace
}  // namespace CollectionTest
