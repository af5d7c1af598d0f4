// The service killed (SIGKILL) at random moments of save phases that export many rows of
// yesterday: at every kill, each row is in the database or in exactly one export file (a
// published one, or one whose publication is recorded), never in both, never twice, none
// missing; and the restarted service completes what the kill interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_seed.h"
#include "tests/support/uploading_service.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TestSupport::kServiceCfgKey;
using TestSupport::UtcText;
using TestSupport::WaitUntil;
using Clock = std::chrono::steady_clock;

// Kills per test; the two tests together kill 20 times. Each kill costs a start, the cycle's
// one-second delay and part of a save phase: about two seconds.
constexpr int kKills = 10;
// Rows of yesterday in the database at each start: enough that a save phase takes about a
// hundred milliseconds, its delete's transaction tens. Under a sanitizer the service is five to
// thirty times slower: fewer rows make as long a phase.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRowsPerRun = 10'000;
#else
constexpr int kRowsPerRun = 50'000;
#endif

// Where a kill lands: spread over the whole save phase, or timed from the moment the delete's
// transaction has begun (its journal appears), so that kills meet the delete and the commit.
enum class KillMoment { AnywhereInTheSavePhase, AroundTheDelete };

const char* Name(KillMoment moment) {
    return moment == KillMoment::AnywhereInTheSavePhase ? "AnywhereInTheSavePhase"
                                                        : "AroundTheDelete";
}
// Printed by name, so that a test's name and output do not change from build to build.
void PrintTo(KillMoment moment, std::ostream* out) {
    *out << Name(moment);
}

// What the kill left, as the files and the records show it.
enum class KillState { Writing, InTheTransaction, Committed, Renamed, Done, Count };
constexpr const char* kStateNames[] = {"writing the export", "in the delete's transaction",
                                       "committed, not renamed", "renamed, record not cleared",
                                       "finished"};

// The Type values of a power-events export (the ninth cell of each line after the header);
// a line torn by the kill (fewer than thirteen cells) is left out.
std::vector<long long> TypesInFile(const fs::path& path) {
    std::vector<long long> types;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty() || line.back() != '\r')
            continue;
        std::size_t cells = 1;
        std::size_t typeAt = 0;
        for (std::size_t at = line.find(','); at != std::string::npos;
             at = line.find(',', at + 1)) {
            if (++cells == 9)
                typeAt = at + 1;
        }
        if (cells == 13)
            types.push_back(std::stoll(line.substr(typeAt)));
    }
    return types;
}

bool IsStaging(const fs::path& path) {
    return path.extension() == ".saving";
}

class SavePhaseKill : public TestSupport::UploadingService,
                      public testing::WithParamInterface<KillMoment> {
  protected:
    fs::path Journal() const { return ActivityLog() / "ActivityLog.db-journal"; }

    // Waits for the export file this run's save phase writes: a staging file written since the
    // start (one an earlier run left is completed or removed at the start).
    bool AwaitNewStagingFile(const timespec& started) const {
        return WaitUntil(
            [&] {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(ActivityLog(), error)) {
                    struct stat info {};
                    if (IsStaging(entry.path()) && ::stat(entry.path().c_str(), &info) == 0 &&
                        (info.st_mtim.tv_sec > started.tv_sec ||
                         (info.st_mtim.tv_sec == started.tv_sec &&
                          info.st_mtim.tv_nsec >= started.tv_nsec)))
                        return true;
                }
                return false;
            },
            20s, 100us);
    }

    // Counts every row where it is after a kill: the database (which rolls back a transaction
    // the kill cut short), the published files, and the staging files whose publication is
    // recorded. Published files are counted once and removed, as an upload would, so that
    // each check reads only what is new. Returns the state the kill left.
    KillState CountAfterKill(std::map<long long, int>& published, std::map<long long, int>& now) {
        std::error_code error;
        const bool hotJournal = fs::file_size(Journal(), error) > 0 && !error;
        now = {};
        std::istringstream rows(Sql("select Type from PowerEvents"));
        for (std::string row; std::getline(rows, row);)
            ++now[std::stoll(row)];
        std::map<std::string, bool> recorded;
        std::istringstream records(Sql("select StagingPath from PendingExportPublications"));
        for (std::string path; std::getline(records, path);)
            recorded[fs::path(path).filename().string()] = true;
        bool staged = false;
        for (const auto& entry : fs::directory_iterator(ActivityLog())) {
            const std::string name = entry.path().filename().string();
            if (IsStaging(entry.path())) {
                staged = true;
                if (recorded.contains(name)) {
                    for (const long long type : TypesInFile(entry.path()))
                        ++now[type];
                }
            } else if (entry.path().extension() == ".csv") {
                for (const long long type : TypesInFile(entry.path()))
                    ++published[type];
                fs::remove(entry.path());
            }
        }
        for (const auto& [type, count] : published)
            now[type] += count;
        if (hotJournal)
            return KillState::InTheTransaction;
        if (!recorded.empty())
            return staged ? KillState::Committed : KillState::Renamed;
        return staged ? KillState::Writing : KillState::Done;
    }

    // Every number below `inserted` once, none twice, none else.
    static void ExpectEachOnce(const std::map<long long, int>& counted, long long inserted,
                               const std::string& when) {
        long long missing = 0;
        long long twice = 0;
        for (long long type = 0; type < inserted; ++type) {
            const auto found = counted.find(type);
            if (found == counted.end())
                ++missing;
            else if (found->second > 1)
                ++twice;
        }
        EXPECT_EQ(missing, 0) << when;
        EXPECT_EQ(twice, 0) << when;
        EXPECT_EQ(static_cast<long long>(counted.size()), inserted) << when;
    }
};

TEST_P(SavePhaseKill, EveryRowIsInTheDatabaseOrInOneFile) {
    const unsigned seed = TestSupport::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    CreateDatabase();
    // A saved file's upload hangs, so the upload pass changes no file before the kill.
    server_.SetAnswer("/powerevents.php", "hang");
    SetRegistry(kServiceCfgKey, "MaxFilesToSave", "REG_DWORD", "100");
    SetRegistry(kServiceCfgKey, "DataUploading", "REG_DWORD", "1");

    // How long a save phase of one batch takes here, from its staging file to its published
    // file, for kills spread over it.
    InsertPowerEvents(0, kRowsPerRun, UtcText(-86400));
    long long inserted = kRowsPerRun;
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME, &started);
    StartService();
    ASSERT_TRUE(AwaitNewStagingFile(started));
    const auto writing = Clock::now();
    const fs::path target = ActivityLog() / "ActivityLog_PowerEvents.csv";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Journal()) || fs::exists(target); }, 30s, 20us));
    const auto deleting = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(Journal()); }, 30s, 20us));
    // The transaction from its journal's appearance to the commit; a bound when it was too short
    // to be seen.
    const auto transaction = std::max<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - deleting), 5ms);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(target); }, 30s, 100us));
    const auto savePhase =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - writing);
    StopService();
    std::map<long long, int> published;
    std::map<long long, int> counted;
    CountAfterKill(published, counted);
    ExpectEachOnce(counted, inserted, "after the uncut run");
    std::printf("save phase of %d rows: %lld ms, its transaction %lld ms\n", kRowsPerRun,
                static_cast<long long>(savePhase.count() / 1000),
                static_cast<long long>(transaction.count() / 1000));

    int states[static_cast<int>(KillState::Count)] = {};
    for (int kill = 0; kill < kKills; ++kill) {
        // Topped up to one batch, so that the rows a kill kept in the database do not make
        // every later save phase longer.
        const int topUp = kRowsPerRun - std::stoi(Sql("select count(*) from PowerEvents"));
        if (topUp > 0) {
            InsertPowerEvents(static_cast<int>(inserted), topUp, UtcText(-86400));
            inserted += topUp;
        }
        ::clock_gettime(CLOCK_REALTIME, &started);
        StartService();
        ASSERT_TRUE(AwaitNewStagingFile(started)) << "kill " << kill;
        if (GetParam() == KillMoment::AnywhereInTheSavePhase) {
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long long>(0, savePhase.count() * 6 / 5)(random)));
        } else {
            // Every other kill within the transaction, the others within moments of its
            // commit: before the rename, before the record is cleared, or after.
            WaitUntil([&] { return fs::exists(Journal()); }, 30s, 20us);
            if (kill % 2 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::uniform_int_distribution<long long>(0, transaction.count())(random)));
            } else {
                WaitUntil([&] { return !fs::exists(Journal()); }, 30s, 20us);
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::uniform_int_distribution(0, 6000)(random)));
            }
        }
        service_->Signal(SIGKILL);
        ASSERT_TRUE(service_->Wait(30s));
        service_.reset();
        const KillState state = CountAfterKill(published, counted);
        ++states[static_cast<int>(state)];
        ExpectEachOnce(
            counted, inserted,
            "after kill " + std::to_string(kill) + ", " + kStateNames[static_cast<int>(state)]);
    }

    // The last start completes what the last kill left and saves the rest.
    StartService();
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& entry : fs::directory_iterator(ActivityLog())) {
                if (IsStaging(entry.path()))
                    return false;
            }
            return TrySql(
                       "select (select count(*) from PowerEvents) + (select count(*) from "
                       "PendingExportPublications)") == "0\n";
        },
        30s, TestSupport::kPoll));
    StopService();
    CountAfterKill(published, counted);
    ExpectEachOnce(counted, inserted, "after the last start");
    std::printf("%d kills (seed %u) left:", kKills, seed);
    for (int state = 0; state < static_cast<int>(KillState::Count); ++state)
        std::printf(" %s %d;", kStateNames[state], states[state]);
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Kills, SavePhaseKill,
                         testing::Values(KillMoment::AnywhereInTheSavePhase,
                                         KillMoment::AroundTheDelete),
                         [](const testing::TestParamInfo<KillMoment>& info) {
                             return std::string(Name(info.param));
                         });

}  // namespace
