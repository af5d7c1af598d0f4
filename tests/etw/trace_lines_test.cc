// The verbose trace line each dispatcher writes per event, read back from a session that takes
// the service's trace provider at level 6.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "etw/etw_consumerdatadispatcher_appdomainstatistics.h"
#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "etw/etw_consumerdatadispatcher_userinteractiondata.h"
#include "platform/trace/session.h"
#include "tests/etw/collection_fixture.h"
#include "tests/support/service_trace.h"
#include "utils/etw_provider_helper.h"
#include "utils/trace_log.h"

namespace CollectionTest {
namespace {

using NorvakNetworkTrackingService::AppDomainStatisticsSession;
using NorvakNetworkTrackingService::IntelligenceEventsSession;
using NorvakNetworkTrackingService::UserInteractionSession;

// Sends one event through each of three collection sessions and compares, word for word, the trace
// lines they leave in a log file under the fixture's root. SetUp registers the provider and then
// opens the trace session, Collect takes one collection from start to stop, and Lines splits what
// has been logged into source and message. The log is read while the trace session still runs;
// TearDown stops it afterwards. The lines can be checked by position because each collection is
// stopped before the next one starts.
constexpr wchar_t kTraceSessionName[] = L"DispatcherTraceTest";
// Begins with the bracket that closes the line number, so a single search both recognises a
// service line and finds where its message starts.
constexpr std::wstring_view kComponent = L") : Norvak Network Tracking Service - ";

struct TraceLine {
    std::uint8_t level;
    std::wstring source;  // the text before "(line)"
    std::wstring message;
};

class TraceLinesTest : public CollectionFixture {
  protected:
    void SetUp() override {
        CollectionFixture::SetUp();
        ASSERT_TRUE(helper_.Register());
        ASSERT_TRUE(TestSupport::StartServiceTraceSession(kTraceSessionName, TraceLogPath(), 6));
    }

    // The provider stays registered until the wait for level 0 is over, so the level this session
    // set does not outlast the fixture.
    void TearDown() override {
        Platform::Trace::StopSession(kTraceSessionName);
        EXPECT_TRUE(TestSupport::AwaitServiceTraceLevel(0));
        helper_.UnRegister();
    }

    std::wstring TraceLogPath() const { return (root_.Path() / "trace.etl").wstring(); }

    // Drops lines that lack the component text. The source ends at the first opening bracket, so
    // brackets inside a message do no harm: "etw_x(12) : Norvak Network Tracking Service - a(b)"
    // gives the source "etw_x" and the message "a(b)".
    std::vector<TraceLine> Lines() const {
        std::vector<TraceLine> lines;
        for (const auto& [level, text] : TestSupport::ReadServiceTraceLines(TraceLogPath())) {
            const auto component = text.find(kComponent);
            if (component != std::wstring::npos)
                lines.push_back({level, text.substr(0, text.find(L'(')),
                                 text.substr(component + kComponent.size())});
        }
        return lines;
    }

    // Session cannot be deduced from the arguments, so callers name it. The event's line has to be
    // in the log by the time Stop returns, since the test reads the file straight after the last
    // call.
    template <typename Session>
    void Collect(const Guid& provider, const EventFields& fields,
                 const EventDescriptor& descriptor = {}) {
        Session session(kNoPassIntervalMs);
        session.SetDatabase(database_);
        session.Start();
        Write(provider, fields, descriptor);
        session.Stop();
    }

    Utils::ETWProviderHelper helper_{Utils::traceProvider};
};

TEST_F(TraceLinesTest, EachDispatcherTracesItsEvent) {
    EventDescriptor atNoon;
    atNoon.opcode = 205;
    // Ticks are 100 ns, so 2,500,000 of them are a quarter of a second: the whole seconds stay at
    // 1709640000 and the rest shows up below as Nanoseconds=250000000.
    atNoon.timestamp = Platform::FileTime{kNoonTicks + 2'500'000};
    // Six fields follow the type and category, one more than the line has attribute pairs for, so
    // "Sixth" must not appear in the expected text.
    Collect<IntelligenceEventsSession>(kIntelligenceProvider,
                                       EventFields()
                                           .Int32("EventType", 3)
                                           .Int32("EventCategory", 1)
                                           .UnicodeString("SSID", L"HomeNet")
                                           .Int32("RSSI", -60)
                                           .Double("Ratio", 0.5)
                                           .Boolean("On", true)
                                           .Int8("Fifth", 5)
                                           .Int8("Sixth", 6),
                                       atNoon);
    Collect<AppDomainStatisticsSession>(
        kAppDomainProvider,
        EventFields().Int32("EventType", 58).UnicodeString("Name", L"Browser").UInt64("Up", 1000));
    Collect<UserInteractionSession>(kUserInteractionProvider,
                                    EventFields()
                                        .Int32("EventType", 30)
                                        .UnicodeString("AssemblyVersion", L"1.2.3.4")
                                        .Int32("SourceLocation", 5)
                                        .UnicodeString("OldValue", L"Off")
                                        .Int32("NewValue", 1),
                                    atNoon);

    // The session takes the whole service's trace, so lines from other sources are left out before
    // counting.
    std::vector<TraceLine> dispatcherLines;
    for (auto& line : Lines()) {
        if (line.source.starts_with(L"etw_"))
            dispatcherLines.push_back(line);
    }
    // Has to be fatal: the checks below index the first three elements.
    ASSERT_EQ(dispatcherLines.size(), 3u);
    for (const auto& line : dispatcherLines)
        EXPECT_EQ(line.level, 6);
    EXPECT_EQ(dispatcherLines[0].source, L"etw_consumerdatadispatcher_intelligenceevents");
    // The provider ID is the descriptor's opcode, 205. The event has no field for lEventToClear,
    // which therefore prints 0, and a true Boolean prints as -1, the variant form of true.
    EXPECT_EQ(dispatcherLines[0].message,
              L"IntelligenceEvents::ProcessEvent timeT=1709640000, lProviderID=205, lType=3, "
              L"lCategory=1, lEventToClear=0, strAttrName1=SSID, vtAttrValue1=HomeNet, "
              L"strAttrName2=RSSI, vtAttrValue2=-60, strAttrName3=Ratio, vtAttrValue3=0.5, "
              L"strAttrName4=On, vtAttrValue4=-1, strAttrName5=Fifth, vtAttrValue5=5");
    EXPECT_EQ(dispatcherLines[1].source, L"etw_consumerdatadispatcher_appdomainstatistics");
    // Only Name and Up were written, and Up appears as BandwidthUp; absent texts print empty and
    // absent numbers print 0.
    EXPECT_EQ(dispatcherLines[1].message,
              L"AppDomainStatistics::ProcessEvent Name=Browser, Description=, Category=, "
              L"Priority=0, timetStart=0, timetEnd=0, BandwidthUp=1000, BandwidthDown=0, "
              L"NetworkInterfacetype=0, MACAddress=, NetworkName=, BSSID=, APScore=0 "
              L"CurrentProfile = ");
    EXPECT_EQ(dispatcherLines[2].source, L"etw_consumerdatadispatcher_userinteractiondata");
    // NewValue was written as an integer and OldValue as text, yet both print as plain values.
    EXPECT_EQ(dispatcherLines[2].message,
              L"UserInteractionData::ProcessEvent AssemblyVersion=1.2.3.4, Time=1709640000, "
              L"Nanoseconds=250000000, SourceLocation=5, Event=0, EventQualifier=0, "
              L"OldValue=Off, NewValue=1, EventSpecific1=, EventSpecific2=");
}

}  // namespace
}  // namespace CollectionTest
