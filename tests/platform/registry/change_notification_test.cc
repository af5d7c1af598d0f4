// Change notifications: which changes fire a key-only and a subtree watch, one-shot arming,
// disarming, and how soon a change is seen.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

#include "platform/registry/registry.h"
#include "platform/sync/event.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace {

using namespace RegistryValues;
using Platform::Error;
using Platform::Event;
using Platform::WaitFor;
using Platform::WaitStatus;
using Registry::ChangeNotification;
using Registry::Root;

// An upper limit for waits that should succeed; they return as soon as the event is set. That an
// event stays unset is never shown by waiting this long, but by the sentinel.
constexpr auto kGenerous = std::chrono::seconds(10);
const std::wstring kWatched = L"SOFTWARE\\Watched";
const std::wstring kChild = kWatched + L"\\Child";
const std::wstring kMarker = L"SOFTWARE\\Marker";

// A fatal failure in here returns only from this helper; the calling test is marked as failed but
// runs on.
void Set(Root root, const std::wstring& key, const std::wstring& name, std::uint32_t number) {
    ASSERT_EQ(Registry::SetValue(root, key, name, DWord(number)), Error::Success);
}

class ChangeNotificationTest : public testing::Test {
  protected:
    // Builds the tree the cases change: the watched key with one value, a child with a value and a
    // grandchild below it, a sibling outside the watch, and the same path under another root.
    void SetUp() override {
        Set(Root::LocalMachine, kWatched, L"Value", 1);
        Set(Root::LocalMachine, kChild, L"Inner", 1);
        ASSERT_EQ(Registry::CreateKey(Root::LocalMachine, kChild + L"\\Grandchild"),
                  Error::Success);
        Set(Root::LocalMachine, L"SOFTWARE\\Sibling", L"Value", 1);
        Set(Root::ClassesRoot, kWatched, L"Value", 1);
    }

    // Arms a watch of the whole LocalMachine hive. Once it fires after a change, the watcher has
    // compared every watch of that hive with a state that includes the change: watches of one
    // hive are decided together.
    void ArmSentinel() {
        // Reset comes before Arm: a signal left from an earlier round would let SettleWatcher
        // return too early, and a reset after arming could wipe out a real one.
        sentinelEvent_.Reset();
        ASSERT_EQ(sentinel_.Arm(Root::LocalMachine, L"", true, sentinelEvent_), Error::Success);
    }

    // Makes a change outside the watched key and waits for the sentinel, so that what the
    // watched event shows afterwards is final.
    void SettleWatcher() {
        // The mark is needed for cases that change nothing in this hive, such as deleting a
        // missing value: without it the sentinel would never fire.
        Set(Root::LocalMachine, kMarker, L"Mark", ++marks_);
        ASSERT_EQ(WaitFor(sentinelEvent_, kGenerous), WaitStatus::Signalled);
    }

    // Each event is declared before its notification, so that it outlives the arming.
    TestSupport::TempMachineRoot root_;
    Event event_;
    ChangeNotification notification_;

  private:
    Event sentinelEvent_;
    ChangeNotification sentinel_;
    std::uint32_t marks_ = 0;
};

// One change and what it should do to each kind of watch. In the table, whatever fires the key
// watch also fires the subtree watch, never the other way round alone.
struct ChangeCase {
    const char* label;
    std::function<void()> change;
    bool firesKeyWatch;
    bool firesSubtreeWatch;
};

// GoogleTest prints parameters through this operator; without it a failing case would show as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const ChangeCase& c) {
    return out << c.label;
}

// Writing a value again with the same data counts as a change, creating an existing key does not.
// A key-only watch sees the key's own values and its direct subkeys coming and going, but nothing
// inside those subkeys.
const ChangeCase kChangeCases[] = {
    {"new_value", [] { Set(Root::LocalMachine, kWatched, L"New", 1); }, true, true},
    {"identical_value", [] { Set(Root::LocalMachine, kWatched, L"Value", 1); }, true, true},
    {"changed_value", [] { Set(Root::LocalMachine, kWatched, L"value", 2); }, true, true},
    {"deleted_value",
     [] {
         EXPECT_EQ(Registry::DeleteValue(Root::LocalMachine, kWatched, L"Value"), Error::Success);
     },
     true, true},
    {"created_subkey",
     [] {
         EXPECT_EQ(Registry::CreateKey(Root::LocalMachine, kWatched + L"\\New"), Error::Success);
     },
     true, true},
    {"deleted_subkey",
     [] { EXPECT_EQ(Registry::DeleteKey(Root::LocalMachine, kChild), Error::Success); }, true,
     true},
    {"deleted_watched_key",
     [] { EXPECT_EQ(Registry::DeleteKey(Root::LocalMachine, kWatched), Error::Success); }, true,
     true},
    {"value_in_subkey", [] { Set(Root::LocalMachine, kChild, L"Inner", 2); }, false, true},
    {"created_grandchild",
     [] { EXPECT_EQ(Registry::CreateKey(Root::LocalMachine, kChild + L"\\New"), Error::Success); },
     false, true},
    {"deleted_grandchild",
     [] {
         EXPECT_EQ(Registry::DeleteKey(Root::LocalMachine, kChild + L"\\Grandchild"),
                   Error::Success);
     },
     false, true},
    {"existing_key_created_again",
     [] { EXPECT_EQ(Registry::CreateKey(Root::LocalMachine, kChild), Error::Success); }, false,
     false},
    {"missing_value_deleted",
     [] {
         // The failed deletion is part of the case: it must report the missing value and leave
         // both kinds of watch silent.
         EXPECT_EQ(Registry::DeleteValue(Root::LocalMachine, kWatched, L"Missing"),
                   Error::FileNotFound);
     },
     false, false},
    {"sibling_key", [] { Set(Root::LocalMachine, L"SOFTWARE\\Sibling", L"Value", 2); }, false,
     false},
    {"same_key_of_another_root", [] { Set(Root::ClassesRoot, kWatched, L"Value", 2); }, false,
     false},
};

class ChangeKinds : public ChangeNotificationTest,
                    public testing::WithParamInterface<std::tuple<ChangeCase, bool>> {};

TEST_P(ChangeKinds, FireAsTheWatchScopeSays) {
    const auto& [c, subtree] = GetParam();
    // The order matters: watch first, then sentinel, then the change. A sentinel armed after the
    // change could not vouch for it.
    ASSERT_EQ(notification_.Arm(Root::LocalMachine, kWatched, subtree, event_), Error::Success);
    ArmSentinel();
    c.change();
    SettleWatcher();
    // Checked without waiting, as the event is final once the watcher has settled; this serves the
    // cases that fire and those that must not.
    EXPECT_EQ(event_.IsSet(), subtree ? c.firesSubtreeWatch : c.firesKeyWatch);
}

// Each of the 14 changes runs with both scopes, 28 tests in all, named like "new_value_key" and
// "new_value_subtree". The labels use only letters and underscores, as GoogleTest requires of test
// names.
INSTANTIATE_TEST_SUITE_P(Cases, ChangeKinds,
                         testing::Combine(testing::ValuesIn(kChangeCases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "_subtree" : "_key");
                         });

TEST_F(ChangeNotificationTest, FiresOnceUntilArmedAgain) {
    ASSERT_EQ(notification_.Arm(Root::LocalMachine, kWatched, false, event_), Error::Success);
    // Arming alone must not set the event, although the key already holds a value.
    EXPECT_FALSE(event_.IsSet());
    for (std::uint32_t round = 1; round <= 20; ++round) {
        Set(Root::LocalMachine, kWatched, L"Value", round);
        ASSERT_EQ(WaitFor(event_, kGenerous), WaitStatus::Signalled) << "round " << round;
        event_.Reset();

        ArmSentinel();
        // The watch was used up by the first write, so this one must go unnoticed; the sentinel
        // proves that the watcher has seen it.
        Set(Root::LocalMachine, kWatched, L"Value", round);
        SettleWatcher();
        ASSERT_FALSE(event_.IsSet()) << "fired again without being armed, round " << round;
        ASSERT_EQ(notification_.Arm(Root::LocalMachine, kWatched, false, event_), Error::Success);
    }
}

TEST_F(ChangeNotificationTest, DisarmedAndDestroyedWatchesStaySilent) {
    // Declared outside the block, so that it outlives the notification and can still be checked
    // after that one is destroyed.
    Event other;
    {
        ChangeNotification scoped;
        ASSERT_EQ(scoped.Arm(Root::LocalMachine, kWatched, true, other), Error::Success);
    }
    ASSERT_EQ(notification_.Arm(Root::LocalMachine, kWatched, true, event_), Error::Success);
    notification_.Disarm();
    ArmSentinel();
    Set(Root::LocalMachine, kWatched, L"Value", 2);
    SettleWatcher();
    EXPECT_FALSE(event_.IsSet());
    EXPECT_FALSE(other.IsSet());
}

TEST_F(ChangeNotificationTest, ArmingAnotherKeyReplacesTheWatch) {
    ASSERT_EQ(notification_.Arm(Root::LocalMachine, kWatched, false, event_), Error::Success);
    // The second Arm uses the same notification and event, so a watch left over from the first
    // would show as a signal when the old key changes.
    ASSERT_EQ(notification_.Arm(Root::LocalMachine, L"SOFTWARE\\Sibling", false, event_),
              Error::Success);
    ArmSentinel();
    Set(Root::LocalMachine, kWatched, L"Value", 2);
    SettleWatcher();
    EXPECT_FALSE(event_.IsSet());
    // The change to the old key did not use up the new watch: it is still armed and fires now.
    Set(Root::LocalMachine, L"SOFTWARE\\Sibling", L"Value", 2);
    EXPECT_EQ(WaitFor(event_, kGenerous), WaitStatus::Signalled);
}

TEST_F(ChangeNotificationTest, SeveralWatchesOfOneKeyAllFire) {
    Event second;
    ChangeNotification secondNotification;
    ASSERT_EQ(notification_.Arm(Root::LocalMachine, kWatched, false, event_), Error::Success);
    ASSERT_EQ(secondNotification.Arm(Root::LocalMachine, kWatched, true, second), Error::Success);
    Set(Root::LocalMachine, kWatched, L"Value", 2);
    EXPECT_EQ(WaitFor(event_, kGenerous), WaitStatus::Signalled);
    EXPECT_EQ(WaitFor(second, kGenerous), WaitStatus::Signalled);
}

TEST_F(ChangeNotificationTest, MissingKeysCannotBeWatched) {
    EXPECT_EQ(notification_.Arm(Root::LocalMachine, L"SOFTWARE\\Missing", false, event_),
              Error::FileNotFound);
    // A name with a line break is refused as invalid, which is told apart from a key that merely
    // does not exist.
    EXPECT_EQ(notification_.Arm(Root::LocalMachine, L"SOFTWARE\\a\nb", false, event_),
              Error::InvalidName);
}

TEST_F(ChangeNotificationTest, AHiveEditedInPlaceIsSeen) {
    ASSERT_EQ(notification_.Arm(Root::LocalMachine, kWatched, false, event_), Error::Success);
    {
        // Rewrites the hive file directly, without the registry functions, so the watcher has to
        // notice the file itself. The block closes the stream, which flushes the text before the
        // wait begins. Value goes from 1 to 9, so the watched key really differs.
        std::ofstream hive(RegistryDirectory(root_.Path()) / "HKEY_LOCAL_MACHINE.reg",
                           std::ios::trunc);
        hive << "Norvak Registry Hive 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Watched]\n"
                "\"Value\"=dword:00000009\n";
    }
    EXPECT_EQ(WaitFor(event_, kGenerous), WaitStatus::Signalled);
}

// Uses no fixture, so no key has been created before the watch is armed.
TEST(ChangeNotification, TheRootOfAnEmptyMachineCanBeWatched) {
    TestSupport::TempMachineRoot root;
    Event event;
    ChangeNotification notification;
    ASSERT_EQ(notification.Arm(Root::CurrentUser, L"", false, event), Error::Success);
    // Creates the key Software directly below the root, which is a new direct subkey and so enough
    // for a key-only watch.
    Set(Root::CurrentUser, L"Software", L"v", 1);
    EXPECT_EQ(WaitFor(event, kGenerous), WaitStatus::Signalled);
}

// The latency is recorded, not asserted: a loaded machine may be slow, but the change must be
// seen.
TEST_F(ChangeNotificationTest, ArrivesSoonAfterTheWrite) {
    using Clock = std::chrono::steady_clock;
    Clock::duration worst{};
    for (std::uint32_t round = 0; round < 10; ++round) {
        event_.Reset();
        ASSERT_EQ(notification_.Arm(Root::LocalMachine, kWatched, false, event_), Error::Success);
        Set(Root::LocalMachine, kWatched, L"Value", round);
        // Taken after the write has returned, so the figure covers only the time from the finished
        // write to the wake-up, and the slowest of the ten rounds is kept.
        const auto written = Clock::now();
        ASSERT_EQ(WaitFor(event_, kGenerous), WaitStatus::Signalled);
        worst = std::max(worst, Clock::now() - written);
    }
    RecordProperty(
        "worst_latency_us",
        static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(worst).count()));
}

}  // namespace
