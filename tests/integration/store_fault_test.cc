// Database faults while sibling programs write numbered events: the service keeps running and
// the events wait in the log files; each collection's table reports the fault once with
// SQLite's reason and its end once with the number of events held back, and after the fault
// every event is a row, once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "platform/types/text.h"
#include "tests/support/child_process.h"
#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::ChildProcess;
using TestSupport::Compare;
using TestSupport::EmitterReport;
using TestSupport::NumberedCollection;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;
using TestSupport::RunProcess;
using TestSupport::StoredNumbers;
using TestSupport::Tally;

const auto& kCollections = TestSupport::kNumberedCollections;
// The name each collection's table has in the fault entries.
const std::wstring kTableNames[] = {L"IntelligenceEvents", L"App Domain Statistics",
                                    L"User Interactions"};

constexpr long long kEventsPerSecond = 100;

// What a fault needs around the service's run. Each step may skip the test.
class Fault {
  public:
    virtual ~Fault() = default;
    // Before the service starts; the database exists and no service runs.
    virtual void Prepare(ProcessModeService&) {}
    // While the service runs, before any event is written.
    virtual void Begin(ProcessModeService&) {}
    // Once every table has reported the fault.
    virtual void End(ProcessModeService&) {}
};

// The database file made immutable before the start, so the service can open it only for
// reading (root ignores a mode of 0400; the attribute binds root too).
class ReadOnlyDatabase : public Fault {
  public:
    ~ReadOnlyDatabase() override {
        if (file_)
            RunProcess("/usr/bin/chattr", {"-i", file_->string()});
    }
    void Prepare(ProcessModeService& service) override {
        if (RunProcess("/usr/bin/chattr", {"+i", service.Database().string()}).exitCode != 0)
            GTEST_SKIP() << "the file system takes no immutable attribute";
        file_ = service.Database();
    }
    void End(ProcessModeService&) override {
        EXPECT_EQ(RunProcess("/usr/bin/chattr", {"-i", file_->string()}).exitCode, 0);
        file_.reset();
    }

  private:
    std::optional<std::filesystem::path> file_;
};

class DeletedDatabase : public Fault {
  public:
    void Begin(ProcessModeService& service) override {
        std::filesystem::remove(service.Database());
    }
};

// The file's first bytes overwritten in place; the service sets it aside.
class GarbageDatabase : public Fault {
  public:
    void Begin(ProcessModeService& service) override {
        std::fstream file(service.Database(), std::ios::in | std::ios::out | std::ios::binary);
        const std::string garbage(8192, 'g');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    void End(ProcessModeService& service) override {
        const std::regex setAsideName(R"(ActivityLog\.db\.damaged-\d{8}-\d{6}(-\d+)?)");
        const bool setAside = TestSupport::WaitUntil(
            [&] {
                for (const auto& entry :
                     std::filesystem::directory_iterator(service.ActivityLog())) {
                    if (std::regex_match(entry.path().filename().string(), setAsideName))
                        return true;
                }
                return false;
            },
            30s, 100ms);
        EXPECT_TRUE(setAside) << "the damaged file was not set aside";
    }
};

// Another process holds the database's write lock for 30 s.
class LockedDatabase : public Fault {
  public:
    void Begin(ProcessModeService& service) override {
        locker_ = std::make_unique<ChildProcess>(
            "/usr/bin/sqlite3",
            // It waits for a batch of the service's that holds the lock at that moment.
            std::vector<std::string>{"-cmd", ".timeout 20000", "-cmd", "BEGIN EXCLUSIVE;", "-cmd",
                                     ".shell sleep 30", service.Database().string(), "COMMIT;"});
    }
    void End(ProcessModeService&) override {
        const auto result = locker_->Wait(60s);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exitCode, 0) << result->err;
    }

  private:
    std::unique_ptr<ChildProcess> locker_;
};

// The database moved to a small file system (the log files stay where they are: a writer's
// mapped log file on a full file system cannot take events either), which then fills up.
class FullFileSystem : public Fault {
  public:
    ~FullFileSystem() override {
        if (mounted_)
            ::umount2(where_.c_str(), MNT_DETACH);
    }
    void Prepare(ProcessModeService& service) override {
        where_ = service.Root() / "small";
        std::filesystem::create_directories(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=2m") == 0;
        if (!mounted_)
            GTEST_SKIP() << "mounting a small file system needs root";
        std::filesystem::copy_file(service.Database(), where_ / "ActivityLog.db");
        std::filesystem::remove(service.Database());
        std::filesystem::create_symlink(where_ / "ActivityLog.db", service.Database());
    }
    void Begin(ProcessModeService&) override {
        std::ofstream filler(where_ / "filler", std::ios::binary);
        const std::vector<char> block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }
    void End(ProcessModeService&) override { std::filesystem::remove(where_ / "filler"); }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

struct FaultCase {
    std::string name;
    std::function<std::unique_ptr<Fault>()> make;
    std::wstring reason;  // part of SQLite's reason in the fault entries

    friend void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }
};

class StoreFault : public testing::TestWithParam<FaultCase> {
  protected:
    // The fault entries of each table: texts and further strings.
    static std::vector<Platform::EventLog::Entry> EntriesOf(const std::wstring& table,
                                                            const std::wstring& what) {
        return ProcessModeService::Entries(L"Database Table(" + table + L") Insertion " + what);
    }
    // Every entry of the event log, one a line, to show what was reported instead.
    static std::string EventLogText() {
        std::string text;
        for (const auto& entry : Platform::EventLog::ReadEntries()) {
            for (const auto& string : entry.strings)
                text += Platform::WideToUtf8Lossy(string) + " | ";
            text += "\n";
        }
        return text;
    }
    // Whether every collection's table has an entry of the kind: the collections pass on their
    // own clocks, so one table's entry says nothing of the others'.
    static bool EveryTableReported(const std::wstring& what) {
        for (const std::wstring& table : kTableNames) {
            if (EntriesOf(table, what).empty())
                return false;
        }
        return true;
    }

    ProcessModeService service_;
};

TEST_P(StoreFault, EventsWaitInTheLogFilesAndAreStoredOnceAfterTheFault) {
    const auto fault = GetParam().make();
    // A run that creates the database, then the fault's preparation.
    service_.Start();
    service_.Stop();
    fault->Prepare(service_);
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure())
        return;

    service_.Start();
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    fault->Begin(service_);
    // The emitters begin once the fault is in place: the first event starts a block of its
    // file, which brings a pass early, and a row stored before the fault would go with a
    // deleted or overwritten database.
    std::vector<std::unique_ptr<NumberedEmitter>> emitters;
    for (const auto* collection : kCollections)
        emitters.push_back(std::make_unique<NumberedEmitter>(*collection, 1, 0, kEventsPerSecond));
    // The fault shows at each collection's first pass; it lasts until every table has reported
    // it. The test goes on without the reports too, to show what happens to the events all the
    // same.
    const bool reported =
        TestSupport::WaitUntil([] { return EveryTableReported(L"Failed"); }, 40s, 200ms);
    EXPECT_TRUE(reported) << "the fault was not reported for every table";
    fault->End(service_);
    TestSupport::WaitUntil([] { return EveryTableReported(L"Resumed"); }, 40s, 200ms);

    std::vector<EmitterReport> reports;
    for (auto& emitter : emitters)
        reports.push_back(emitter->Finish());
    // Every event surely written is stored by the next passes.
    TestSupport::WaitUntilEveryNumberIsStored(service_.Database(), reports);
    EXPECT_FALSE(service_.Process().Wait(0ms).has_value()) << "the service ended";
    service_.Stop();

    for (std::size_t i = 0; i < std::size(kCollections); ++i) {
        SCOPED_TRACE(kCollections[i]->table);
        const Tally tally =
            Compare({reports[i]}, StoredNumbers(service_.Database(), *kCollections[i]));
        EXPECT_EQ(tally.missing, 0) << "first missing number " << tally.firstMissing;
        EXPECT_EQ(tally.duplicated, 0) << "first duplicated number " << tally.firstDuplicated;

        const auto failed = EntriesOf(kTableNames[i], L"Failed");
        EXPECT_EQ(failed.size(), 1u) << "the event log:\n" << EventLogText();
        if (!failed.empty()) {
            EXPECT_EQ(failed[0].type, Platform::EventLog::EntryType::Error);
            EXPECT_EQ(failed[0].strings.size(), 2u);
            EXPECT_NE(failed[0].strings.back().find(GetParam().reason), std::wstring::npos)
                << "the reason given: " << Platform::WideToUtf8Lossy(failed[0].strings.back());
        }
        const auto resumed = EntriesOf(kTableNames[i], L"Resumed");
        EXPECT_EQ(resumed.size(), 1u);
        if (!resumed.empty()) {
            const std::string held = Platform::WideToUtf8Lossy(resumed[0].strings.back());
            std::smatch number;
            ASSERT_TRUE(std::regex_match(
                held, number, std::regex(R"((\d+) events held back during the fault were stored)")))
                << held;
            EXPECT_GT(std::stoll(number[1]), 0);
            EXPECT_LE(std::stoll(number[1]), tally.stored);
        }
    }
    EXPECT_EQ(service_.Sql("pragma integrity_check"), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoreFault,
    testing::Values(FaultCase{"ReadOnly", [] { return std::make_unique<ReadOnlyDatabase>(); },
                              L"attempt to write a readonly database"},
                    FaultCase{"Deleted", [] { return std::make_unique<DeletedDatabase>(); },
                              L"attempt to write a readonly database"},
                    FaultCase{"Garbage", [] { return std::make_unique<GarbageDatabase>(); },
                              L"file is not a database"},
                    FaultCase{"LockedByAnotherProcess",
                              [] { return std::make_unique<LockedDatabase>(); },
                              L"database is locked"},
                    FaultCase{"FullFileSystem", [] { return std::make_unique<FullFileSystem>(); },
                              L"database or disk is full"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
