// The registry monitor against the real registry store: which changes call back and which do
// not, Stop and Start, watched keys that are missing or cannot be created, and a failed event.
#include "utils/reg_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/sync/event.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"
#include "utils/exception.h"

namespace {

using namespace RegistryValues;
using Clock = std::chrono::steady_clock;
using Platform::Error;
using Registry::Root;
using Utils::RegMonitor;
using Utils::RegWatchEntry;

// Generous bound for anything that should happen soon; CI machines are slow and loaded.
constexpr auto kGenerous = std::chrono::seconds(30);

const std::wstring kSwitchesKey = L"SOFTWARE\\TesraNetworks";
const std::wstring kServiceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG";
const std::wstring kSentinelKey = L"SOFTWARE\\MonitorSentinel";

constexpr std::int32_t kValueId = 1;
constexpr std::int32_t kAnyChangeId = 2;
constexpr std::int32_t kSentinelId = 1000;

void Set(const std::wstring& key, const std::wstring& name, std::uint32_t number) {
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, key, name, DWord(number)), Error::Success);
}

// Every callback of a test's monitors, with the thread it ran on.
class CallbackLog {
  public:
    struct Call {
        std::uint32_t id;
        std::thread::id thread;
    };

    void Record(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        calls_.push_back({id, std::this_thread::get_id()});
        changed_.notify_all();
    }

    std::size_t Count(std::uint32_t id) const {
        std::lock_guard lock(mutex_);
        return CountLocked(id);
    }

    bool AwaitCount(std::uint32_t id, std::size_t count,
                    std::chrono::milliseconds timeout = kGenerous) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return CountLocked(id) >= count; });
    }

    // The ids called back, in order, leaving out the sentinel's.
    std::vector<std::uint32_t> Ids() const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint32_t> ids;
        for (const Call& call : calls_) {
            if (call.id != kSentinelId)
                ids.push_back(call.id);
        }
        return ids;
    }

    std::vector<Call> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::size_t CountLocked(std::uint32_t id) const {
        std::size_t count = 0;
        for (const Call& call : calls_)
            count += call.id == id ? 1 : 0;
        return count;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

class RegMonitorTest : public testing::Test {
  protected:
    RegWatchEntry Entry(const std::wstring& key, const std::wstring& name, std::int32_t id) {
        return {Root::LocalMachine, key, name, [this](std::uint32_t id) { log_.Record(id); }, id};
    }

    // A monitor of the entries and, last, a sentinel entry that fires at every change of its
    // own key. Entries are armed in order, so once the sentinel fires every entry is armed.
    std::unique_ptr<RegMonitor> MakeMonitor(std::vector<RegWatchEntry> entries) {
        entries.push_back(Entry(kSentinelKey, L"", kSentinelId));
        return std::make_unique<RegMonitor>(entries);
    }

    // Starts the monitor and returns once its entries are armed (about a second later): the
    // sentinel key is changed until the sentinel calls back.
    void StartArmed(RegMonitor& monitor) {
        monitor.Start();
        const std::size_t seen = log_.Count(kSentinelId);
        const auto deadline = Clock::now() + kGenerous;
        do {
            Set(kSentinelKey, L"Mark", ++marks_);
            if (log_.AwaitCount(kSentinelId, seen + 1, std::chrono::milliseconds(100)))
                return;
        } while (Clock::now() < deadline);
        FAIL() << "the monitor never armed";
    }

    // Returns once the monitor has handled every change made before the call. The wait reports
    // lower entries first and the sentinel is the last entry, so by the sentinel's second
    // callback every entry signalled before its first has been handled.
    void Settle() {
        for (int round = 0; round < 2; ++round) {
            const std::size_t seen = log_.Count(kSentinelId);
            Set(kSentinelKey, L"Mark", ++marks_);
            ASSERT_TRUE(log_.AwaitCount(kSentinelId, seen + 1)) << "the sentinel never fired";
        }
    }

    TestSupport::TempMachineRoot root_;
    CallbackLog log_;

  private:
    std::uint32_t marks_ = 0;
};

TEST_F(RegMonitorTest, SameDataAgainCallsNoCallbackButChangedDataDoes) {
    Set(kSwitchesKey, L"DataCollection", 14);
    auto monitor = MakeMonitor(
        {Entry(kSwitchesKey, L"DataCollection", kValueId), Entry(kSwitchesKey, L"", kAnyChangeId)});
    StartArmed(*monitor);

    Set(kSwitchesKey, L"DataCollection", 14);
    Settle();
    EXPECT_EQ(log_.Count(kAnyChangeId), 1u) << "the key's notification fired";
    EXPECT_EQ(log_.Count(kValueId), 0u);

    Set(kSwitchesKey, L"DataCollection", 8);
    Settle();
    EXPECT_EQ(log_.Count(kValueId), 1u);
}

TEST_F(RegMonitorTest, OtherChangesUnderTheKeyCallOnlyTheEntryWithoutValueName) {
    const std::wstring child = kSwitchesKey + L"\\Child";
    Set(kSwitchesKey, L"DataCollection", 14);
    Set(child, L"Inner", 1);
    auto monitor = MakeMonitor(
        {Entry(kSwitchesKey, L"DataCollection", kValueId), Entry(kSwitchesKey, L"", kAnyChangeId)});
    StartArmed(*monitor);

    const struct {
        const char* label;
        std::function<void()> change;
    } cases[] = {
        {"another value", [] { Set(kSwitchesKey, L"Other", 1); }},
        {"a value in a subkey", [&] { Set(child, L"Inner", 2); }},
        {"a new subkey",
         [] {
             EXPECT_EQ(Registry::CreateKey(Root::LocalMachine, kSwitchesKey + L"\\New"),
                       Error::Success);
         }},
        {"a deleted subkey",
         [&] { EXPECT_EQ(Registry::DeleteKey(Root::LocalMachine, child), Error::Success); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t before = log_.Count(kAnyChangeId);
        c.change();
        Settle();
        EXPECT_EQ(log_.Count(kAnyChangeId), before + 1);
        EXPECT_EQ(log_.Count(kValueId), 0u);
    }
}

TEST_F(RegMonitorTest, DeletingAndCreatingTheValueCallBackOnceEach) {
    Set(kSwitchesKey, L"DataCollection", 14);
    auto monitor = MakeMonitor({Entry(kSwitchesKey, L"DataCollection", kValueId)});
    StartArmed(*monitor);

    ASSERT_EQ(Registry::DeleteValue(Root::LocalMachine, kSwitchesKey, L"DataCollection"),
              Error::Success);
    Settle();
    EXPECT_EQ(log_.Count(kValueId), 1u);

    Set(kSwitchesKey, L"DataCollection", 14);
    Settle();
    EXPECT_EQ(log_.Count(kValueId), 2u);
}

TEST_F(RegMonitorTest, StopEndsTheThreadAndStartArmsAgainWithTheOldSnapshots) {
    Set(kSwitchesKey, L"DataCollection", 14);
    auto monitor = MakeMonitor({Entry(kSwitchesKey, L"DataCollection", kValueId)});
    StartArmed(*monitor);

    monitor->Stop();
    EXPECT_FALSE(monitor->IsRunning());

    // A change while stopped is not reported when the monitor starts again...
    Set(kSwitchesKey, L"DataCollection", 8);
    StartArmed(*monitor);
    Settle();
    EXPECT_EQ(log_.Count(kValueId), 0u);

    // ...but at the next change of the key, against the snapshot taken before the stop.
    Set(kSwitchesKey, L"Other", 1);
    Settle();
    EXPECT_EQ(log_.Count(kValueId), 1u);
}

TEST_F(RegMonitorTest, MissingKeyIsCreatedEmptyAndWatched) {
    ASSERT_EQ(Registry::OpenKey(Root::LocalMachine, kServiceKey), Error::FileNotFound);
    auto monitor = MakeMonitor({Entry(kServiceKey, L"DataUploading", kValueId)});

    std::vector<Registry::NamedValue> values;
    ASSERT_EQ(Registry::ListValues(Root::LocalMachine, kServiceKey, values), Error::Success);
    EXPECT_TRUE(values.empty());

    StartArmed(*monitor);
    Set(kServiceKey, L"DataUploading", 1);
    Settle();
    EXPECT_EQ(log_.Count(kValueId), 1u);
}

TEST_F(RegMonitorTest, EntriesCallBackWithTheirOwnIdsOnTheMonitorThread) {
    const std::wstring quietKey = L"SOFTWARE\\Quiet";
    Set(kSwitchesKey, L"DataCollection", 14);
    Set(kServiceKey, L"DataUploading", 1);
    RegWatchEntry withoutCallback = Entry(quietKey, L"", 5);
    withoutCallback.callback = nullptr;
    auto monitor = MakeMonitor({Entry(kSwitchesKey, L"DataCollection", 0),
                                Entry(kServiceKey, L"DataUploading", 1), withoutCallback});
    StartArmed(*monitor);

    Set(kServiceKey, L"DataUploading", 0);
    Settle();
    EXPECT_EQ(log_.Ids(), (std::vector<std::uint32_t>{1}));

    Set(kSwitchesKey, L"DataCollection", 8);
    Set(quietKey, L"Anything", 1);
    Settle();
    EXPECT_EQ(log_.Ids(), (std::vector<std::uint32_t>{1, 0}));

    const auto calls = log_.Calls();
    for (const auto& call : calls) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.thread, calls.front().thread) << "one monitor thread";
    }
}

TEST_F(RegMonitorTest, ChangeWhileTheCallbackRunsIsReportedAfterIt) {
    Set(kSwitchesKey, L"DataUploading", 1);
    Platform::Event release;
    std::atomic<bool> firstCall{true};
    RegWatchEntry blocking = Entry(kSwitchesKey, L"DataUploading", kValueId);
    blocking.callback = [&](std::uint32_t id) {
        log_.Record(id);
        if (firstCall.exchange(false))
            Platform::WaitFor(release, kGenerous);
    };
    auto monitor = MakeMonitor({blocking});
    StartArmed(*monitor);

    Set(kSwitchesKey, L"DataUploading", 0);
    ASSERT_TRUE(log_.AwaitCount(kValueId, 1));
    Set(kSwitchesKey, L"DataUploading", 1);
    release.Set();

    EXPECT_TRUE(log_.AwaitCount(kValueId, 2));
}

TEST_F(RegMonitorTest, KeyThatCannotBeCreatedNeverFiresAndSparesTheOthers) {
    const RegWatchEntry unwatchable = Entry(L"SOFTWARE\\Bad\x01Name", L"DataCollection", 3);
    Set(kSwitchesKey, L"DataCollection", 14);
    auto monitor = MakeMonitor({unwatchable, Entry(kSwitchesKey, L"DataCollection", kValueId)});
    StartArmed(*monitor);
    Set(kSwitchesKey, L"DataCollection", 8);
    Settle();
    EXPECT_EQ(log_.Ids(), (std::vector<std::uint32_t>{kValueId}));

    // With nothing to arm, the thread ends at once after its first wait.
    RegMonitor alone({unwatchable});
    alone.Start();
    const auto deadline = Clock::now() + kGenerous;
    while (alone.IsRunning() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alone.IsRunning());
}

// Sets the value to ever new data until its entry calls back: the monitor may be watching
// again only after its next retry.
bool AwaitCallbackWhileSetting(CallbackLog& log, std::uint32_t id, std::size_t count,
                               const std::wstring& key, const std::wstring& name) {
    const auto deadline = Clock::now() + kGenerous;
    for (std::uint32_t data = 1000; Clock::now() < deadline; ++data) {
        if (Registry::SetValue(Root::LocalMachine, key, name, DWord(data)) != Error::Success)
            return false;
        if (log.AwaitCount(id, count, std::chrono::milliseconds(200)))
            return true;
    }
    return false;
}

struct GapCase {
    const char* label;
    // Takes the watched key away; the hive path is that of the LocalMachine hive.
    std::function<void(const std::filesystem::path& hive)> vanish;
    // Brings it back as far as the monitor needs; the test then sets the value.
    std::function<void(const std::filesystem::path& hive)> comeBack;
};

std::ostream& operator<<(std::ostream& out, const GapCase& c) {
    return out << c.label;
}

class WatchingGap : public RegMonitorTest, public testing::WithParamInterface<GapCase> {};

// However the key went away, a change made after it is back is reported.
TEST_P(WatchingGap, ALaterChangeIsStillReported) {
    Set(kSwitchesKey, L"DataCollection", 14);
    auto monitor = MakeMonitor({Entry(kSwitchesKey, L"DataCollection", kValueId)});
    StartArmed(*monitor);
    const auto hive = RegistryDirectory(root_.Path()) / "HKEY_LOCAL_MACHINE.reg";

    GetParam().vanish(hive);
    GetParam().comeBack(hive);
    const std::size_t seen = log_.Count(kValueId);
    EXPECT_TRUE(
        AwaitCallbackWhileSetting(log_, kValueId, seen + 1, kSwitchesKey, L"DataCollection"));
    EXPECT_TRUE(monitor->IsRunning());
    Settle();
}

// Puts a directory where the hive was; the monitor may write a new hive in between, which is
// taken away again.
void ReplaceWithDirectory(const std::filesystem::path& hive) {
    const auto waiting = hive.parent_path() / "directory-in-waiting";
    std::filesystem::create_directory(waiting);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::filesystem::remove(hive);
        std::filesystem::remove(hive.string() + ".good");
        if (::rename(waiting.c_str(), hive.c_str()) == 0)
            return;
    }
    FAIL() << "the directory never took the hive's place";
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, WatchingGap,
    testing::Values(GapCase{"key_deleted",
                            [](const auto&) {
                                ASSERT_EQ(Registry::DeleteKey(Root::LocalMachine, kSwitchesKey),
                                          Error::Success);
                            },
                            [](const auto&) {}},
                    GapCase{"hive_removed",
                            [](const auto& hive) {
                                std::filesystem::remove(hive);
                                std::filesystem::remove(hive.string() + ".good");
                            },
                            [](const auto&) {}},
                    GapCase{"hive_moved_away_and_back",
                            [](const auto& hive) {
                                std::filesystem::copy_file(hive, hive.parent_path() / "saved");
                                std::filesystem::remove(hive);
                            },
                            [](const auto& hive) {
                                std::filesystem::rename(hive.parent_path() / "saved", hive);
                            }},
                    GapCase{"directory_in_the_hive_place",
                            [](const auto& hive) {
                                ReplaceWithDirectory(hive);
                                // Long enough for the monitor to fail an arm and fall back to
                                // retrying.
                                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                            },
                            [](const auto& hive) { std::filesystem::remove(hive); }}),
    [](const auto& info) { return std::string(info.param.label); });

// Exits with 0 when a monitor made with no descriptor left to open throws the event failure.
[[noreturn]] void ConstructWithoutDescriptors() {
    const std::vector<RegWatchEntry> entries{
        {Root::LocalMachine, kSwitchesKey, L"DataCollection", [](std::uint32_t) {}, 0}};
    // Made while descriptors are free, so that a sanitizer's run-time has already checked (and
    // cached) the object types it meets below; it needs a descriptor for a check.
    { RegMonitor warmUp(entries); }
    const Utils::Exception warmUpFailure(L"");
    static_cast<void>(warmUpFailure.Message());

    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowestFree);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    try {
        RegMonitor monitor(entries);
    } catch (const Utils::Exception& failure) {
        std::_Exit(failure.Message() == L"Event Creation Failed in RegMonitor constructor" ? 0 : 1);
    }
    std::_Exit(2);
}

TEST(RegMonitorEventFailure, ThrowsWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestSupport::TempMachineRoot root;
    EXPECT_EXIT(ConstructWithoutDescriptors(), testing::ExitedWithCode(0), "");
}

}  // namespace
