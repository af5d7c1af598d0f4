// SQLite's own files under real process kills, which no fake of our system calls reaches: a
// child stores batches of rows, each with its read position, and reports every commit; it is
// killed at a random moment, again and again. Every reported batch is there whole and once, at
// most the batch whose report the kill cut off is there besides, the position names the last
// batch stored, and the database opens after each kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "tests/db/database_fixture.h"

namespace DatabaseTest {
namespace {

constexpr int kKills = 12;
constexpr int kRowsPerBatch = 20;
constexpr wchar_t kCollection[] = L"Killed";

// Stores batches first, first + 1, ... until killed, writing each batch's number to `report`
// once it is committed. Never returns.
[[noreturn]] void StoreBatchesUntilKilled(int first, int report) {
    ActivityLogDB db;
    if (!db.OpenDatabase(kProductVersion, INT32_MAX, 1) || !db.CreateTables())
        ::_exit(2);
    for (int batch = first;; ++batch) {
        bool stored = db.BeginBatch();
        for (int row = 0; stored && row < kRowsPerBatch; ++row)
            stored =
                db.TableInsertIntoIntelligenceEvents(kSampleTime, batch, row, 0, 0, Attributes());
        stored =
            stored && db.SaveReadPosition(kCollection, std::to_string(batch)) && db.CommitBatch();
        if (!stored || ::write(report, &batch, sizeof batch) != sizeof batch)
            ::_exit(3);
    }
}

class KilledWriterTest : public DatabaseFixture {
  protected:
    // Runs a writer from batch `first` and kills it after `life`; the last batch it reported.
    int RunAndKill(int first, std::chrono::milliseconds life) {
        int pipeEnds[2];
        EXPECT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            StoreBatchesUntilKilled(first, pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        std::this_thread::sleep_for(life);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own, status " << status;
        int reported = first - 1;
        for (int batch = 0; ::read(pipeEnds[0], &batch, sizeof batch) == sizeof batch;)
            reported = batch;
        ::close(pipeEnds[0]);
        return reported;
    }

    // Rows per batch number.
    std::map<int, int> Batches() const {
        std::map<int, int> batches;
        for (const auto& row : Query("select ProviderID, count(*) from IntelligenceEvents_UX "
                                     "group by ProviderID"))
            batches[std::stoi(row.at(0))] = std::stoi(row.at(1));
        return batches;
    }
};

TEST_F(KilledWriterTest, EveryCommittedBatchIsThereOnceAfterEachKill) {
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> lifeMs(5, 120);

    int reported = 0;
    for (int kill = 1; kill <= kKills && !HasFailure(); ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(seed));
        reported = RunAndKill(reported + 1, std::chrono::milliseconds(lifeMs(random)));
        {
            ActivityLogDB db;
            ASSERT_TRUE(db.OpenDatabase(kProductVersion, INT32_MAX, 1));
            ASSERT_TRUE(db.CreateTables());
            const std::map<int, int> batches = Batches();
            for (int batch = 1; batch <= reported; ++batch)
                EXPECT_EQ(batches.count(batch) ? batches.at(batch) : 0, kRowsPerBatch)
                    << "reported batch " << batch;
            int last = reported;
            for (const auto& [batch, rows] : batches) {
                EXPECT_EQ(rows, kRowsPerBatch) << "batch " << batch << " is not whole";
                last = std::max(last, batch);
            }
            // The kill may fall between a commit and its report, never further.
            EXPECT_LE(last, reported + 1);
            EXPECT_EQ(batches.size(), static_cast<std::size_t>(last));
            if (last > 0) {
                EXPECT_EQ(db.LoadReadPosition(kCollection), std::to_string(last));
            }
            reported = last;
        }
    }
    std::cout << "batches committed across " << kKills << " kills: " << reported << std::endl;
}

}  // namespace
}  // namespace DatabaseTest
