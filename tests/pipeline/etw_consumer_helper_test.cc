#include "pipeline/etw_consumer_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/event.h"
#include "platform/trace/provider.h"
#include "platform/trace/session.h"
#include "tests/support/temp_root.h"

namespace {

using Platform::FileTime;
using Platform::Guid;
using Platform::Variant;
using Platform::Trace::EventDescriptor;
using Platform::Trace::EventFields;
using Platform::Trace::InType;
using std::chrono::milliseconds;

constexpr Guid kProvider{0x5E5E5E5E, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};
constexpr auto kLongWait = std::chrono::seconds(60);
constexpr std::int32_t kPassIntervalMs = 50;

struct DeliveredEvent {
    Guid providerId;
    long opcode;
    Platform::SystemTime localTime;
    std::uint64_t nanoseconds;
    Utils::EventDataList properties;
};

// Collects what the consumer's handler receives; the test thread waits on it.
class Collector {
  public:
    Utils::EventHandler Handler() {
        return [this](const Guid& providerId, long opcode, const Platform::SystemTime& localTime,
                      std::uint64_t nanoseconds, const Utils::EventDataList& properties) {
            std::lock_guard lock(mutex_);
            events_.push_back({providerId, opcode, localTime, nanoseconds, properties});
            changed_.notify_all();
        };
    }

    bool AwaitCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLongWait, [&] { return events_.size() >= count; });
    }

    std::vector<DeliveredEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeliveredEvent> events_;
};

// The first Int32 property named "Sequence" of each event.
std::vector<int> Sequences(const std::vector<DeliveredEvent>& events) {
    std::vector<int> sequences;
    for (const auto& event : events) {
        for (const auto& property : event.properties) {
            if (property.name == L"Sequence")
                sequences.push_back(property.value.Int());
        }
    }
    return sequences;
}

class ETWConsumerHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform::Trace::SessionSettings settings;
        settings.sessionGuid = Guid::NewRandom();
        settings.logFilePath = LogPath();
        Platform::Trace::SessionHandle handle = 0;
        ASSERT_EQ(Platform::Trace::StartSession(kSessionName, settings, handle),
                  Platform::Error::Success);
        for (const Guid& provider : {kProvider, Platform::Trace::kEventTraceGuid}) {
            ASSERT_EQ(Platform::Trace::EnableProvider(handle, {.providerId = provider}),
                      Platform::Error::Success);
        }
    }

    void TearDown() override { Platform::Trace::StopSession(kSessionName); }

    std::wstring LogPath() const { return (root_.Path() / "Test_ActivityLog.etl").wstring(); }

    static void Write(const EventFields& fields, EventDescriptor descriptor = {},
                      const Guid& provider = kProvider) {
        ASSERT_EQ(Platform::Trace::WriteEvent(provider, "TestProvider", descriptor, fields),
                  Platform::Error::Success);
    }

    static void WriteSequence(int sequence, EventDescriptor descriptor = {}) {
        Write(EventFields().Int32("Sequence", sequence), descriptor);
    }

    std::unique_ptr<Utils::ETWConsumerHelper> OpenConsumer(bool resume = true) {
        auto consumer = std::make_unique<Utils::ETWConsumerHelper>(
            L"", LogPath(), false, collector_.Handler(), kPassIntervalMs);
        consumer->Open(resume);
        EXPECT_TRUE(consumer->IsOpen());
        return consumer;
    }

    static constexpr wchar_t kSessionName[] = L"ConsumerTest";
    TestSupport::TempMachineRoot root_;
    Collector collector_;
};

TEST_F(ETWConsumerHelperTest, EveryInTypeArrivesAsItsVariant) {
    struct Case {
        // Adds the field under the given name; properties are looked up by name, so each case
        // has its own.
        std::function<void(EventFields&, const std::string&)> add;
        Variant expected;
    };
    const std::vector<Case> cases{
        {[](auto& f, const auto& n) { f.UnicodeString(n, L"h\u00e9llo \U0001F600"); },
         Variant::FromBStr(L"h\u00e9llo \U0001F600")},
        {[](auto& f, const auto& n) { f.AnsiString(n, "plain \xc3\xa9"); },
         Variant::FromBStr(L"plain \u00e9")},
        {[](auto& f, const auto& n) { f.Int8(n, -5); }, Variant::FromI1(-5)},
        {[](auto& f, const auto& n) { f.UInt8(n, 200); }, Variant::FromI2(200)},
        {[](auto& f, const auto& n) { f.Int16(n, -300); }, Variant::FromI2(-300)},
        {[](auto& f, const auto& n) { f.UInt16(n, 65000); }, Variant::FromUI2(65000)},
        {[](auto& f, const auto& n) { f.Int32(n, 58); }, Variant::FromInt(58)},
        {[](auto& f, const auto& n) { f.UInt32(n, 4000000000u); }, Variant::FromUInt(4000000000u)},
        {[](auto& f, const auto& n) { f.Int64(n, -9000000000); }, Variant::FromI8(-9000000000)},
        {[](auto& f, const auto& n) { f.UInt64(n, 18446744073709551615u); },
         Variant::FromUI8(18446744073709551615u)},
        {[](auto& f, const auto& n) { f.Float(n, 1.5f); }, Variant::FromR4(1.5f)},
        {[](auto& f, const auto& n) { f.Double(n, -2.25); }, Variant::FromR8(-2.25)},
        {[](auto& f, const auto& n) { f.Boolean(n, true); }, Variant::FromBool(true)},
        {[](auto& f, const auto& n) { f.Boolean(n, false); }, Variant::FromBool(false)},
        {[](auto& f, const auto& n) {
             f.Raw(n, InType::Boolean, {2, 0, 0, 0});
         },
         Variant::FromBool(true)},
        {[](auto& f, const auto& n) {
             f.Raw(n, InType::CountedString, {6, 0, 'a', 0, 'b', 0, 'c', 0});
         },
         Variant::FromBStr(L"abc")},
        {[](auto& f, const auto& n) {
             f.Raw(n, InType::CountedString, {6, 0, 'a', 0, 0, 0, 'c', 0});
         },
         Variant::FromBStr(L"a")},
        {[](auto& f, const auto& n) {
             f.Binary(n, {1, 2, 3});
         },
         Variant()},
        {[](auto& f, const auto& n) { f.GuidField(n, kProvider); }, Variant()},
        {[](auto& f, const auto& n) { f.FileTimeField(n, FileTime{133541136001234567}); },
         Variant()},
        {[](auto& f, const auto& n) {
             f.SystemTimeField(n, Platform::SystemTime{2024, 3, 2, 5, 1, 2, 3, 4});
         },
         Variant()},
        {[](auto& f, const auto& n) { f.HexInt32(n, 0x1F); }, Variant()},
        {[](auto& f, const auto& n) { f.HexInt64(n, 0x1F); }, Variant()},
    };
    EventFields fields;
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].add(fields, "p" + std::to_string(i));
    Write(fields);

    auto consumer = OpenConsumer();
    ASSERT_TRUE(collector_.AwaitCount(1));
    consumer->Close();
    const auto events = collector_.Events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].properties.size(), cases.size());
    std::size_t index = 0;
    for (const auto& property : events[0].properties) {
        EXPECT_EQ(property.name, L"p" + std::to_wstring(index));
        EXPECT_EQ(property.value, cases[index].expected) << "case " << index;
        ++index;
    }
    // The integer of 32 bits is VT_INT, not VT_I4; a UINT8 is widened to VT_I2.
    EXPECT_EQ(Platform::ToNumber(std::next(events[0].properties.begin(), 6)->value.Type()), 22);
    EXPECT_EQ(Platform::ToNumber(std::next(events[0].properties.begin(), 3)->value.Type()), 2);
    EXPECT_EQ(events[0].providerId, kProvider);
}

// Each batch of a pass decodes into the entries of the batch before, whose texts keep their
// storage: an entry holds its own event's value whatever the entry held before.
TEST_F(ETWConsumerHelperTest, AnEventDecodedIntoTheEntriesOfAnEarlierOneHoldsOnlyItsOwnValues) {
    const std::wstring longText(100, L'x');
    const std::size_t firstBatch = Utils::ETWConsumerHelper::kMaxEventsPerBatch;
    for (std::size_t i = 0; i < firstBatch; ++i)
        Write(EventFields().UnicodeString("a", longText).Int32("b", 1).UnicodeString("c", L"z"));
    // Into the first batch's first entries: a shorter text, a text where a number was, a
    // number where a text was, an empty text, a counted text.
    Write(EventFields().UnicodeString("a", L"ab").UnicodeString("b", L"cd").Int32("c", 7));
    Write(EventFields().UnicodeString("a", L"").Raw("b", InType::CountedString, {2, 0, 'q', 0}));
    const std::vector<std::vector<Variant>> expected{
        {Variant::FromBStr(L"ab"), Variant::FromBStr(L"cd"), Variant::FromInt(7)},
        {Variant::FromBStr(L""), Variant::FromBStr(L"q")},
    };

    auto consumer = OpenConsumer();
    ASSERT_TRUE(collector_.AwaitCount(firstBatch + expected.size()));
    consumer->Close();
    const auto events = collector_.Events();
    ASSERT_EQ(events.size(), firstBatch + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::vector<Variant> values;
        for (const auto& property : events[firstBatch + i].properties)
            values.push_back(property.value);
        EXPECT_EQ(values, expected[i]) << "event " << firstBatch + i;
    }
    EXPECT_EQ(events[0].properties.front().value, Variant::FromBStr(longText));
}

TEST_F(ETWConsumerHelperTest, ResumingPassesDeliverEachEventOnce) {
    auto consumer = OpenConsumer();
    for (int sequence = 0; sequence < 10; ++sequence) {
        WriteSequence(sequence);
        ASSERT_TRUE(collector_.AwaitCount(static_cast<std::size_t>(sequence) + 1));
    }
    // Further passes over the whole file bring nothing twice.
    WriteSequence(10);
    ASSERT_TRUE(collector_.AwaitCount(11));
    consumer->Close();
    EXPECT_EQ(Sequences(collector_.Events()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(ETWConsumerHelperTest, WithoutResumeEveryPassStartsFromTheBeginning) {
    WriteSequence(1);
    auto consumer = OpenConsumer(false);
    ASSERT_TRUE(collector_.AwaitCount(3));
    consumer->Close();
    for (const int sequence : Sequences(collector_.Events()))
        EXPECT_EQ(sequence, 1);
}

TEST_F(ETWConsumerHelperTest, HeaderEventIsNeverDeliveredButOtherTraceEventsAre) {
    EventDescriptor other;
    other.opcode = 1;
    Write(EventFields().Int32("Sequence", 1), other, Platform::Trace::kEventTraceGuid);
    WriteSequence(2);

    auto consumer = OpenConsumer();
    ASSERT_TRUE(collector_.AwaitCount(2));
    WriteSequence(3);
    ASSERT_TRUE(collector_.AwaitCount(3));
    consumer->Close();
    const auto events = collector_.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].providerId, Platform::Trace::kEventTraceGuid);
    EXPECT_EQ(events[0].opcode, 1);
    EXPECT_EQ(Sequences(events), (std::vector<int>{1, 2, 3}));
}

TEST_F(ETWConsumerHelperTest, ManifestEventIsIgnoredAndDoesNotMoveTheResumeTime) {
    EventDescriptor manifest;
    manifest.decodingSource = Platform::Trace::DecodingSource::XmlFile;
    manifest.timestamp =
        FileTime{Platform::CurrentFileTime().ticks + 3600 * FileTime::kTicksPerSecond};
    WriteSequence(100, manifest);
    WriteSequence(1);

    auto consumer = OpenConsumer();
    ASSERT_TRUE(collector_.AwaitCount(1));
    // Had the manifest event's later time been taken, this event would be skipped.
    WriteSequence(2);
    ASSERT_TRUE(collector_.AwaitCount(2));
    consumer->Close();
    EXPECT_EQ(Sequences(collector_.Events()), (std::vector<int>{1, 2}));
}

TEST_F(ETWConsumerHelperTest, LocalTimeAndNanosecondsOfTheTimestamp) {
    // POSIX zone offsets count west: "XXX-2" is two hours east of UTC.
    TestSupport::ScopedEnvironment zone("TZ", "XXX-2");
    EventDescriptor stamped;
    stamped.timestamp = FileTime{133541136001234567};  // 2024-03-05 12:00:00.1234567 UTC
    WriteSequence(1, stamped);

    auto consumer = OpenConsumer();
    ASSERT_TRUE(collector_.AwaitCount(1));
    consumer->Close();
    const auto event = collector_.Events().at(0);
    EXPECT_EQ(event.localTime, (Platform::SystemTime{2024, 3, 2, 5, 14, 0, 0, 123}));
    EXPECT_EQ(event.nanoseconds, 123456700u);
}

TEST_F(ETWConsumerHelperTest, HandlerFailureLosesOnlyThatEvent) {
    std::atomic<int> calls{0};
    Utils::EventHandler throwing = [&, inner = collector_.Handler()](
                                       const Guid& id, long opcode, const Platform::SystemTime& t,
                                       std::uint64_t ns, const Utils::EventDataList& properties) {
        if (calls++ == 0)
            throw std::runtime_error("conversion failed");
        inner(id, opcode, t, ns, properties);
    };
    WriteSequence(1);
    WriteSequence(2);
    Utils::ETWConsumerHelper consumer(L"", LogPath(), false, std::move(throwing), kPassIntervalMs);
    consumer.Open(true);
    ASSERT_TRUE(collector_.AwaitCount(1));
    consumer.Close();
    EXPECT_EQ(Sequences(collector_.Events()), std::vector<int>{2});
}

TEST_F(ETWConsumerHelperTest, RealTimeConsumerReadsTheNamedSessionOnce) {
    WriteSequence(1);
    Utils::ETWConsumerHelper consumer(kSessionName, L"", true, collector_.Handler(),
                                      kPassIntervalMs);
    consumer.Open(true);
    ASSERT_TRUE(consumer.IsOpen());
    ASSERT_TRUE(collector_.AwaitCount(1));
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (consumer.IsRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_FALSE(consumer.IsRunning());
    consumer.Close();
}

TEST_F(ETWConsumerHelperTest, MissingFileLeavesTheConsumerClosed) {
    Utils::ETWConsumerHelper consumer(L"", (root_.Path() / "missing.etl").wstring(), false,
                                      collector_.Handler(), kPassIntervalMs);
    consumer.Open(true);
    EXPECT_FALSE(consumer.IsOpen());
    EXPECT_FALSE(consumer.IsRunning());
    consumer.Close();
    consumer.Close();
    EXPECT_FALSE(consumer.IsRunning());
}

TEST_F(ETWConsumerHelperTest, CloseDuringAPassEndsItAndJoins) {
    for (int sequence = 0; sequence < 2000; ++sequence)
        WriteSequence(sequence);
    Platform::Event inPass;
    Platform::Event release;
    std::atomic<int> calls{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> calledAfterClose{false};
    Utils::ETWConsumerHelper consumer(
        L"", LogPath(), false,
        [&](const Guid&, long, const Platform::SystemTime&, std::uint64_t,
            const Utils::EventDataList&) {
            if (closed)
                calledAfterClose = true;
            if (calls++ == 0) {
                inPass.Set();
                Platform::WaitFor(release, kLongWait);
            }
        },
        kPassIntervalMs);
    consumer.Open(true);
    ASSERT_EQ(Platform::WaitFor(inPass, kLongWait), Platform::WaitStatus::Signalled);

    auto closing = std::async(std::launch::async, [&] {
        consumer.Close();
        closed = true;
    });
    // Close must wait for the running handler, however long it takes.
    EXPECT_EQ(closing.wait_for(milliseconds(100)), std::future_status::timeout);
    release.Set();
    ASSERT_EQ(closing.wait_for(kLongWait), std::future_status::ready);
    EXPECT_FALSE(consumer.IsOpen());
    EXPECT_FALSE(consumer.IsRunning());
    EXPECT_FALSE(calledAfterClose);
}

}  // namespace
