/*
 * Exercises providers end to end: sessions are started and enabled for a GUID, events go out
 * through a registered provider or the free WriteEvent, and the session's log file is read back to
 * see what arrived. A change made to a session after registration reaches the provider
 * asynchronously, so tests wait on the state its callback reports before they rely on it. A
 * session that was enabled before registration needs no wait, because Register takes it in before
 * returning. The collector of reported states is shared between the thread that runs the callback
 * and the test's own, and is guarded by a mutex.
 */
#include "platform/trace/provider.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/trace/session.h"
#include "platform/types/error.h"
#include "tests/platform/trace/session_fixture.h"
#include "tests/support/temp_root.h"

namespace Platform::Trace {
namespace {

using namespace std::chrono_literals;
using TraceTest::ReadEvents;

// The test with many providers adds 0 to 5 to the first field of this GUID, so other GUIDs used
// next to it must stay clear of 0x3c0ffee3 to 0x3c0ffee8.
const Guid kProvider{0x3c0ffee3, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
const Guid kOtherProvider{
    0x4c0ffee4, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x78}};
// Bounds only a wait that fails; a wait that succeeds ends as soon as the state is reported.
constexpr auto kPatience = 5s;

// Collects the enable states a provider's callback reports, for a test to await.
class EnableStates {
  public:
    // The callback keeps this object's address, so the object must not move while the callback can
    // still run.
    EnableCallback Callback() {
        return [this](const EnableState& state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
            changed_.notify_all();
        };
    }

    // Waits until the latest reported state is the wanted one; false on time-out.
    bool AwaitLatest(const EnableState& wanted) {
        // Only the newest state counts: one that was reported and then replaced is missed, and one
        // that is already the newest satisfies the wait at once. A test that awaits the same state
        // twice must therefore await a different one in between, or the second wait proves
        // nothing.
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping as well as after each wake-up, so a report that
        // came before this call is not lost.
        return changed_.wait_for(lock, kPatience,
                                 [&] { return !states_.empty() && states_.back() == wanted; });
    }

    std::vector<EnableState> Reported() {
        // Returns a copy made under the lock, so the caller can compare it while further reports
        // come in.
        std::lock_guard lock(mutex_);
        return states_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EnableState> states_;
};

// The state expected from sessions that set no keyword masks; both masks are zero.
EnableState Enabled(std::uint8_t level) {
    return {true, level, 0, 0};
}

// Keeps the order of the file, so comparing the result checks the order of the events as well as
// which ones arrived.
std::vector<std::uint8_t> Levels(const std::vector<TraceTest::ReadEvent>& events) {
    std::vector<std::uint8_t> levels;
    for (const TraceTest::ReadEvent& event : events)
        levels.push_back(event.level);
    return levels;
}

// Leaves the keyword at its default, so only the level decides which sessions take the event.
Error WriteAt(const Provider& provider, std::uint8_t level, std::string name = "Line") {
    EventDescriptor descriptor;
    descriptor.name = std::move(name);
    descriptor.level = level;
    return provider.Write(descriptor,
                          EventFields().Int32("EventType", 1).UnicodeString("Trace", L"text"));
}

class ProviderTest : public TraceTest::SessionTest {};

TEST_F(ProviderTest, EnableStateFollowsEnableDisableAndStop) {
    EnableStates states;
    const auto provider = Provider::Register(kProvider, "Followed", states.Callback());
    ASSERT_TRUE(provider);
    EXPECT_FALSE(provider->IsEnabled(1));
    // Registering while no session enables the provider makes no callback; the disabled state is
    // simply the starting point.
    EXPECT_TRUE(states.Reported().empty());

    const SessionHandle first = Start(L"First", "first");
    // Taken before the enable call, so the recorded latency covers that call and the delivery to
    // the callback. It is reported as a property and never asserted, since it depends on the
    // machine.
    const auto enabledAt = std::chrono::steady_clock::now();
    Enable(first, kProvider, 4);
    ASSERT_TRUE(states.AwaitLatest(Enabled(4)));
    RecordProperty("enable_latency_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - enabledAt)
                                        .count()));
    EXPECT_TRUE(provider->IsEnabled(4));
    EXPECT_FALSE(provider->IsEnabled(5));
    // Level 0 means every level when a session asks for it, but as a question to the provider it
    // is answered with false, even while level 4 is enabled.
    EXPECT_FALSE(provider->IsEnabled(0));

    // A second session at level 0 asks for every level; the highest level wins.
    const SessionHandle second = Start(L"Second", "second");
    // The merged state combines both sessions: level 0 counts as 255 and beats 4, the first masks
    // 0 and 0x6 give 0x6, and the second masks 0 and 0x2 give 0, as the session without masks
    // demands no bits.
    ASSERT_EQ(EnableProvider(second, {kProvider, 0, 0x6, 0x2}), Error::Success);
    ASSERT_TRUE(states.AwaitLatest({true, 255, 0x6, 0}));
    EXPECT_TRUE(provider->IsEnabled(255));

    // Taking away the wider session must bring back what the first one asked for, not switch the
    // provider off.
    ASSERT_EQ(DisableProvider(second, kProvider), Error::Success);
    ASSERT_TRUE(states.AwaitLatest(Enabled(4)));
    // Stopped without a disable first: the end of the session alone withdraws its enable.
    ASSERT_EQ(StopSession(L"First"), Error::Success);
    ASSERT_TRUE(states.AwaitLatest(EnableState{}));
    EXPECT_FALSE(provider->IsEnabled(1));
}

TEST_F(ProviderTest, RegistrationReportsASessionThatAlreadyEnablesTheProvider) {
    Enable(Start(L"Early", "early"), kProvider, 2);
    EnableStates states;
    const auto provider = Provider::Register(kProvider, "Late", states.Callback());
    ASSERT_TRUE(provider);
    // Read without waiting, and compared as a whole list: there is exactly one report, made during
    // Register.
    EXPECT_EQ(states.Reported(), std::vector<EnableState>{Enabled(2)});  // before Register returned
    EXPECT_TRUE(provider->IsEnabled(2));
    EXPECT_FALSE(provider->IsEnabled(3));
}

TEST_F(ProviderTest, CallbackIsNeverCalledAfterTheProviderIsGone) {
    // Atomic because the callback may run on a thread other than the test's.
    std::atomic<int> callsAfterDestruction = 0;
    std::atomic<bool> destroyed = false;
    auto doomed = Provider::Register(kProvider, "Doomed", [&](const EnableState&) {
        if (destroyed)
            ++callsAfterDestruction;
    });
    // A second registration of the same GUID sees the same changes in the same pass.
    EnableStates witness;
    const auto survivor = Provider::Register(kProvider, "Survivor", witness.Callback());
    ASSERT_TRUE(doomed && survivor);
    doomed.reset();
    // Set only after the reset has returned, so a call made while the provider is being destroyed
    // is not counted.
    destroyed = true;
    Enable(Start(L"After", "after"), kProvider, 4);
    // Without this wait a count of zero would prove nothing, as the change might not have been
    // delivered to anyone yet.
    ASSERT_TRUE(witness.AwaitLatest(Enabled(4)));
    EXPECT_EQ(callsAfterDestruction, 0);
}

TEST_F(ProviderTest, EachSessionReceivesTheLevelsItAskedFor) {
    EnableStates states;
    const auto provider = Provider::Register(kProvider, "Leveled", states.Callback());
    ASSERT_TRUE(provider);
    Enable(Start(L"Errors", "errors"), kProvider, 2);
    Enable(Start(L"Everything", "everything"), kProvider, 0);
    // The merged level of 255 lets all four writes past the provider's own check, so the shorter
    // list in the first file can only come from filtering by session.
    ASSERT_TRUE(states.AwaitLatest(Enabled(255)));

    for (const std::uint8_t level : {1, 2, 4, 6})
        ASSERT_EQ(WriteAt(*provider, level), Error::Success);
    EXPECT_EQ(Levels(ReadEvents(LogPath("errors"))), (std::vector<std::uint8_t>{1, 2}));
    const std::vector<TraceTest::ReadEvent> all = ReadEvents(LogPath("everything"));
    EXPECT_EQ(Levels(all), (std::vector<std::uint8_t>{1, 2, 4, 6}));
    // Stops the test before all[0] is read from an empty list.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].providerId, kProvider);
    EXPECT_EQ(all[0].providerName, "Leveled");
    EXPECT_EQ(all[0].eventName, "Line");
}

TEST_F(ProviderTest, KeywordsOfTheSessionSelectEvents) {
    EnableStates states;
    const auto provider = Provider::Register(kProvider, "Keyworded", states.Callback());
    ASSERT_TRUE(provider);
    ASSERT_EQ(EnableProvider(Start(L"Keyed", "keyed"), {kProvider, 0, 0x0F, 0x01}), Error::Success);
    ASSERT_TRUE(states.AwaitLatest({true, 255, 0x0F, 0x01}));

    struct Case {
        const char* name;
        std::uint64_t keyword;
        bool taken;
    };
    // A keyword of 0 passes whatever the masks are. Otherwise it needs a bit in common with 0x0F
    // and every bit of 0x01: 0x03 has both, 0x02 meets the first mask but lacks bit 0x01, and 0x10
    // shares nothing with 0x0F.
    const std::vector<Case> cases = {{"none", 0x00, true},
                                     {"anyAndAll", 0x03, true},
                                     {"allOnly", 0x01, true},
                                     {"anyWithoutAll", 0x02, false},
                                     {"outside", 0x10, false}};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EventDescriptor descriptor;
        descriptor.name = c.name;
        descriptor.keyword = c.keyword;
        // An event the session filters out is still a successful write, so the result is the same
        // for all cases and only the file tells them apart.
        ASSERT_EQ(provider->Write(descriptor, EventFields()), Error::Success);
        if (c.taken)
            expected.push_back(c.name);
    }
    std::vector<std::string> names;
    for (const TraceTest::ReadEvent& event : ReadEvents(LogPath("keyed")))
        names.push_back(event.eventName);
    EXPECT_EQ(names, expected);
}

TEST_F(ProviderTest, WriteWithoutAListeningSessionSucceedsAndWritesNothing) {
    EnableStates states;
    const auto provider = Provider::Register(kProvider, "Unheard", states.Callback());
    ASSERT_TRUE(provider);
    EXPECT_EQ(WriteAt(*provider, 1), Error::Success);  // no session at all

    Enable(Start(L"Elsewhere", "elsewhere"), kOtherProvider, 0);
    // Shows that the other session really is enabled, so that its empty file below means
    // something. The probe can be asked at once because registration takes in existing sessions,
    // and it is gone again at the end of the statement.
    ASSERT_TRUE(Provider::Register(kOtherProvider, "Probe", {})->IsEnabled(1));
    EXPECT_EQ(WriteAt(*provider, 1), Error::Success);
    EXPECT_EQ(WriteEvent(kProvider, "Unheard", EventDescriptor{}, EventFields()), Error::Success);
    EXPECT_TRUE(ReadEvents(LogPath("elsewhere")).empty());
    // The enable of the other GUID must not be reported to this provider either.
    EXPECT_TRUE(states.Reported().empty());
}

TEST_F(ProviderTest, EventLargerThanABlockIsRejected) {
    Enable(Start(L"Small", "small", 1), kProvider, 0);
    Enable(Start(L"Roomy", "roomy", 64), kProvider, 0);
    // Registered after both enables, so it knows both sessions at once.
    const auto provider = Provider::Register(kProvider, "Large");
    ASSERT_TRUE(provider);

    EventDescriptor descriptor;
    descriptor.name = "Big";
    // The 4096 characters are too many for the session started with 1 and fit the one started with
    // 64.
    const EventFields big = EventFields().AnsiString("Blob", std::string(4096, 'x'));
    // The error tells that some session could not take the event, not that none did: the roomy
    // session ends up with one event from each of these two calls.
    EXPECT_EQ(provider->Write(descriptor, big), Error::InsufficientBuffer);
    EXPECT_EQ(WriteEvent(kProvider, "Large", descriptor, big), Error::InsufficientBuffer);
    EXPECT_TRUE(ReadEvents(LogPath("small")).empty());
    EXPECT_EQ(ReadEvents(LogPath("roomy")).size(), 2u);  // the other session still gets it
}

TEST_F(ProviderTest, RestartedSessionGetsTheEventsInItsNewFile) {
    EnableStates states;
    const auto provider = Provider::Register(kProvider, "Restarted", states.Callback());
    ASSERT_TRUE(provider);
    Enable(Start(L"Cycle", "cycle"), kProvider, 4);
    ASSERT_TRUE(states.AwaitLatest(Enabled(4)));
    ASSERT_EQ(WriteAt(*provider, 4, "Before"), Error::Success);

    ASSERT_EQ(StopSession(L"Cycle"), Error::Success);
    // Enabled at 5 instead of 4 so that the wait below cannot be satisfied by the state left from
    // the first run.
    Enable(Start(L"Cycle", "cycle"), kProvider, 5);
    ASSERT_TRUE(states.AwaitLatest(Enabled(5)));
    ASSERT_EQ(WriteAt(*provider, 4, "After"), Error::Success);
    const std::vector<TraceTest::ReadEvent> events = ReadEvents(LogPath("cycle"));
    // Starting the session again on the same path began the file anew, so "Before" is no longer in
    // it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventName, "After");
}

// One thread writing through more providers than it keeps the sinks of, each provider into a
// session of its own: every event lands in its provider's session only, also after one
// provider's session stops and while another thread writes too.
TEST_F(ProviderTest, AThreadWritingThroughManyProvidersPutsEachEventWithItsProvider) {
    constexpr int kProviders = 6;
    std::vector<std::unique_ptr<Provider>> providers;
    // Created at full size because each callback holds the address of its element.
    std::vector<EnableStates> states(kProviders);
    for (int i = 0; i < kProviders; ++i) {
        Guid id = kProvider;
        id.data1 += static_cast<std::uint32_t>(i);
        providers.push_back(
            Provider::Register(id, "Many" + std::to_string(i), states[i].Callback()));
        ASSERT_TRUE(providers.back());
        Enable(Start(L"Many" + std::to_wstring(i), "many" + std::to_string(i)), id, 4);
        ASSERT_TRUE(states[i].AwaitLatest(Enabled(4)));
    }
    // Goes through all the providers once per round, so each write is for a different provider
    // than the one before it. A failed assertion in here ends only the round, not the test.
    const auto writeRound = [&](const std::string& round) {
        for (int i = 0; i < kProviders; ++i)
            ASSERT_EQ(WriteAt(*providers[i], 4, round + std::to_string(i)), Error::Success);
    };
    writeRound("A");
    std::thread other([&] { writeRound("B"); });
    // Joined before the next round so that each file holds A, B and C in that order, which the
    // exact comparison below needs.
    other.join();
    ASSERT_EQ(StopSession(L"Many0"), Error::Success);
    // Provider 0 must have seen its session end before round C; its write then still succeeds but
    // has nowhere to go, which leaves A0 and B0.
    ASSERT_TRUE(states[0].AwaitLatest(EnableState{}));
    writeRound("C");

    for (int i = 0; i < kProviders; ++i) {
        std::vector<std::string> names;
        for (const TraceTest::ReadEvent& event : ReadEvents(LogPath("many" + std::to_string(i))))
            names.push_back(event.eventName);
        const std::string n = std::to_string(i);
        const std::vector<std::string> expected =
            i == 0 ? std::vector<std::string>{"A0", "B0"}
                   : std::vector<std::string>{"A" + n, "B" + n, "C" + n};
        EXPECT_EQ(names, expected) << i;
    }
}

// Threads write through one provider while its session stops and starts again underneath
// them: every write succeeds, and once the session is back each thread's next event reaches it.
TEST_F(ProviderTest, ThreadsWritingWhileTheSessionComesAndGoesReachTheSessionInForce) {
    EnableStates states;
    const auto provider = Provider::Register(kProvider, "Churned", states.Callback());
    ASSERT_TRUE(provider);
    Enable(Start(L"Churn", "churn"), kProvider, 4);
    ASSERT_TRUE(states.AwaitLatest(Enabled(4)));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            while (!stop.load())
                if (WriteAt(*provider, 4, "Churning") != Error::Success)
                    failures.fetch_add(1);
            // The session this thread last wrote into may be gone: this goes to the new one.
            if (WriteAt(*provider, 4, "Last") != Error::Success)
                failures.fetch_add(1);
        });
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(StopSession(L"Churn"), Error::Success);
        // Without this wait the Enabled(4) from the round before would satisfy the next one, and
        // the loop could run on before the provider had followed the restart.
        ASSERT_TRUE(states.AwaitLatest(EnableState{}));
        Enable(Start(L"Churn", "churn"), kProvider, 4);
        ASSERT_TRUE(states.AwaitLatest(Enabled(4)));
    }
    // Set only after the last restart has been seen, so each thread's "Last" event is written
    // while a session is listening.
    stop = true;
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    int lasts = 0;
    // Only "Last" is counted: how many "Churning" events reach the final file depends on timing,
    // while each of the four threads writes exactly one "Last".
    for (const TraceTest::ReadEvent& event : ReadEvents(LogPath("churn")))
        lasts += event.eventName == "Last";
    EXPECT_EQ(lasts, 4);
}

TEST_F(ProviderTest, UnregisteredWriterReachesTheEnablingSessions) {
    Enable(Start(L"Warnings", "warnings"), kProvider, kLevelWarning);
    Enable(Start(L"Unrelated", "unrelated"), kOtherProvider, 0);
    // No provider is registered here, so WriteEvent has to find the enabling sessions by itself.
    // The verbose event is above the warning level and is dropped, yet its write reports success.
    for (const std::uint8_t level : {kLevelError, kLevelWarning, kLevelVerbose}) {
        EventDescriptor descriptor;
        descriptor.name = "Emitted";
        descriptor.level = level;
        ASSERT_EQ(WriteEvent(kProvider, "Emitter", descriptor, EventFields().UInt8("Value", 7)),
                  Error::Success);
    }
    EXPECT_EQ(Levels(ReadEvents(LogPath("warnings"))),
              (std::vector<std::uint8_t>{kLevelError, kLevelWarning}));
    EXPECT_TRUE(ReadEvents(LogPath("unrelated")).empty());
}

TEST_F(ProviderTest, ProviderKeepsFollowingTheRootItRegisteredUnder) {
    EnableStates firstStates;
    const auto first = Provider::Register(kProvider, "FirstRoot", firstStates.Callback());
    ASSERT_TRUE(first);
    EnableStates secondStates;
    // Declared outside the block but reset inside it, so the provider is gone before the root it
    // follows is.
    std::unique_ptr<Provider> second;
    {
        // While this object lives, registrations and sessions go to its root; the first provider
        // was registered under the fixture's root and has to stay with that one.
        TestSupport::TempMachineRoot otherRoot;
        second = Provider::Register(kProvider, "SecondRoot", secondStates.Callback());
        ASSERT_TRUE(second);
        std::filesystem::create_directories(otherRoot.Path() / "logs");
        SessionSettings settings;
        settings.logFilePath = (otherRoot.Path() / "logs/other.log").wstring();
        SessionHandle handle = 0;
        ASSERT_EQ(StartSession(L"Other", settings, handle), Error::Success);
        Enable(handle, kProvider, 3);
        ASSERT_TRUE(secondStates.AwaitLatest(Enabled(3)));
        second.reset();
    }
    // With the inner root gone, this session starts under the fixture's root again, where the
    // first provider is still following.
    Enable(Start(L"Home", "home"), kProvider, 1);
    ASSERT_TRUE(firstStates.AwaitLatest(Enabled(1)));
    // The whole list is compared, not just the latest state: a level 3 entry would mean that the
    // enable under the other root had leaked into this provider.
    EXPECT_EQ(firstStates.Reported(), std::vector<EnableState>{Enabled(1)});
}

TEST_F(ProviderTest, RegistrationRejectsTheZeroGuid) {
    // A refused registration comes back as a null pointer, hence the ASSERT_TRUE checks after
    // registrations in the tests above.
    EXPECT_FALSE(Provider::Register(Guid{}, "Nobody"));
}

}  // namespace
}  // namespace Platform::Trace
