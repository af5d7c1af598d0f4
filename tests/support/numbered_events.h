#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

// Numbered events from the numbered_event_emitter program and the rows they became: which
// numbers were written, which the database holds and how often.
namespace TestSupport {

// A collection as the emitter names it, the session that takes its events, and where its rows
// keep the number.
struct NumberedCollection {
    std::string emitterName;
    std::string session;
    std::string table;
    std::string numberColumn;
    std::string rowsOfEvents;  // condition on the rows that come from numbered events
};

inline const NumberedCollection kIntelligence{"intelligence", "IntelligenceEvents_Activity",
                                              "IntelligenceEvents_Upload", "AttrValue1",
                                              "AttrName1 = 'Sequence'"};
inline const NumberedCollection kAppDomain{"appdomain", "AppDomainStatistics_Activity",
                                           "AppDomainStatistics", "BandwidthUp", "1"};
// The marker row of each process has Location 0; numbers start at 1.
inline const NumberedCollection kUserInteraction{"userinteraction", "UserInteraction_Activity",
                                                 "UserInteractions", "Location", "Location > 0"};

// The three collections, in the order the tests give their emitters' reports.
inline const NumberedCollection* const kNumberedCollections[] = {&kIntelligence, &kAppDomain,
                                                                 &kUserInteraction};

// What an emitter wrote: the numbers first to last, and those that may not have reached a
// session because none surely enabled the provider at the time.
struct EmitterReport {
    long long first = 0;
    long long last = -1;
    std::vector<std::pair<long long, long long>> unsure;

    long long Written() const { return last - first + 1; }
    bool IsUnsure(long long number) const {
        for (const auto& [from, to] : unsure) {
            if (number >= from && number <= to)
                return true;
        }
        return false;
    }
};

inline EmitterReport ParseEmitterReport(const std::string& out) {
    EmitterReport report;
    std::istringstream lines(out);
    for (std::string word; lines >> word;) {
        if (word == "written") {
            lines >> report.first >> report.last;
        } else if (word == "unsure") {
            auto& range = report.unsure.emplace_back();
            lines >> range.first >> range.second;
        }
    }
    return report;
}

// One emitter process writing COUNT events (0: until Finish) at RATE per second (0: at once).
class NumberedEmitter {
  public:
    NumberedEmitter(const NumberedCollection& collection, long long first, long long count,
                    long long rate,
                    const std::map<std::string, std::optional<std::string>>& env = {})
        : process_(std::make_unique<ChildProcess>(
              BinaryPath("numbered_event_emitter"),
              std::vector<std::string>{collection.emitterName, std::to_string(first),
                                       std::to_string(count), std::to_string(rate)},
              env)) {}

    // Waits for the emitter to write all it was asked to.
    EmitterReport Wait(std::chrono::milliseconds timeout = std::chrono::minutes(5)) {
        const auto result = process_->Wait(timeout);
        EXPECT_TRUE(result.has_value()) << "the emitter did not finish";
        if (!result)
            return {};
        EXPECT_EQ(result->exitCode, 0) << result->err;
        return ParseEmitterReport(result->out);
    }

    // Ends an emitter that writes until told.
    EmitterReport Finish() {
        process_->Signal(SIGTERM);
        return Wait(std::chrono::seconds(30));
    }

  private:
    std::unique_ptr<ChildProcess> process_;
};

// How the numbers an emitter wrote turned out in the database.
struct Tally {
    long long written = 0;     // numbers the emitter wrote
    long long stored = 0;      // of those, the numbers with at least one row
    long long missing = 0;     // numbers surely written into a session without a row
    long long duplicated = 0;  // rows beyond the first of one number, and rows of no number
    long long firstMissing = -1;
    long long firstDuplicated = -1;

    Tally& operator+=(const Tally& other) {
        written += other.written;
        stored += other.stored;
        missing += other.missing;
        duplicated += other.duplicated;
        return *this;
    }
};

// Each number of the collection's rows and how many rows hold it.
inline std::map<long long, int> StoredNumbers(const std::filesystem::path& database,
                                              const NumberedCollection& collection) {
    const auto result =
        RunProcess("/usr/bin/sqlite3", {"-cmd", ".timeout 60000", database.string(),
                                        "select " + collection.numberColumn + ", count(*) from " +
                                            collection.table + " where " + collection.rowsOfEvents +
                                            " group by " + collection.numberColumn});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<long long, int> numbers;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto bar = line.find('|');
        numbers[std::stoll(line.substr(0, bar))] = std::stoi(line.substr(bar + 1));
    }
    return numbers;
}

// Compares what the emitters wrote with the numbers stored; numbers no emitter wrote count as
// duplicated (a row from nowhere is as wrong as one twice).
inline Tally Compare(const std::vector<EmitterReport>& reports,
                     const std::map<long long, int>& stored) {
    Tally tally;
    std::map<long long, int> remaining = stored;
    for (const auto& report : reports) {
        tally.written += report.Written();
        for (long long number = report.first; number <= report.last; ++number) {
            const auto found = remaining.find(number);
            if (found == remaining.end()) {
                if (!report.IsUnsure(number)) {
                    ++tally.missing;
                    if (tally.firstMissing < 0)
                        tally.firstMissing = number;
                }
                continue;
            }
            ++tally.stored;
            if (found->second > 1) {
                tally.duplicated += found->second - 1;
                if (tally.firstDuplicated < 0)
                    tally.firstDuplicated = number;
            }
            remaining.erase(found);
        }
    }
    for (const auto& [number, rows] : remaining) {
        tally.duplicated += rows;
        if (tally.firstDuplicated < 0)
            tally.firstDuplicated = number;
    }
    return tally;
}

// Waits until every number the reports (one per collection of kNumberedCollections, in its
// order) surely wrote has a row; false on time-out.
inline bool WaitUntilEveryNumberIsStored(const std::filesystem::path& database,
                                         const std::vector<EmitterReport>& reports) {
    return WaitUntil(
        [&] {
            for (std::size_t i = 0; i < reports.size(); ++i) {
                if (Compare({reports[i]}, StoredNumbers(database, *kNumberedCollections[i]))
                        .missing > 0)
                    return false;
            }
            return true;
        },
        std::chrono::seconds(60), std::chrono::seconds(1));
}

}  // namespace TestSupport
