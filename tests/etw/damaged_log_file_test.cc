// A collection whose log file becomes unusable while it runs, or while it is stopped: the damage
// is reported once, the file is started anew, and the events written after that are stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "platform/eventlog/event_log.h"
#include "platform/trace/session.h"
#include "tests/etw/collection_fixture.h"
#include "tests/support/log_file_damage.h"
#include "tests/support/wait.h"

namespace CollectionTest {
namespace {

namespace fs = std::filesystem;
using NorvakNetworkTrackingService::IntelligenceEventsSession;

using TestSupport::LogFileDamage;
namespace Damages = TestSupport::LogFileDamages;

class DamagedLogFile : public CollectionFixture, public testing::WithParamInterface<LogFileDamage> {
  protected:
    static fs::path LogFile() {
        return *Utils::ToFileSystemPath(
            Utils::GetActivityLogFilePath(L"IntelligenceEvents_ActivityLog.etl"));
    }
    // The first strings of every unusable-file entry.
    static std::vector<std::wstring> Reports() {
        std::vector<std::wstring> reports;
        for (const auto& entry : Platform::EventLog::ReadEntries()) {
            if (!entry.strings.empty() &&
                entry.strings.front().find(L" is unusable (") != std::wstring::npos)
                reports.push_back(entry.strings.front());
        }
        return reports;
    }
    // The one report a damage is to bring.
    static std::vector<std::wstring> ExpectedReport(const LogFileDamage& damage) {
        return {L"Trace log file " + LogFile().wstring() + L" is unusable (" + damage.problem +
                L"); it was started anew"};
    }
    int Rows(int type) const {
        return std::stoi(QueryCell("select count(*) from IntelligenceEvents_UX where Type = " +
                                   std::to_string(type)));
    }
};

TEST_P(DamagedLogFile, IsReportedOnceAndLaterEventsAreStored) {
    const LogFileDamage& damage = GetParam();
    IntelligenceEventsSession session(kShortIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    Write(kIntelligenceProvider, EventFields().Int32("EventType", 1));
    ASSERT_TRUE(AwaitRows("IntelligenceEvents_UX", 1));

    damage.apply(LogFile());
    // Events go on while the file is damaged and after it is started anew; those written once
    // the new file is there are stored.
    const auto renewed = [&] {
        // Refused while the file is damaged: that is what the writer is to do.
        static_cast<void>(Platform::Trace::WriteEvent(kIntelligenceProvider, "TestProvider", {},
                                                      EventFields().Int32("EventType", 2)));
        return Rows(2) > 0;
    };
    ASSERT_TRUE(TestSupport::WaitUntil(renewed, std::chrono::milliseconds(60000))) << damage.name;
    // A few more passes: the damage is told once, not at every pass.
    for (int i = 0; i < 5; ++i) {
        Write(kIntelligenceProvider, EventFields().Int32("EventType", 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kShortIntervalMs));
    }
    session.Stop();
    EXPECT_GT(Rows(3), 0);
    if (!damage.fault) {
        EXPECT_TRUE(Reports().empty());
    } else {
        EXPECT_EQ(Reports(), ExpectedReport(damage)) << damage.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(LogFile()))) << damage.name;
    }
    if (std::string(damage.name) == "ReplacedByDirectory") {
        int setAside = 0;
        for (const auto& entry : fs::directory_iterator(LogFile().parent_path()))
            setAside += entry.is_directory() ? 1 : 0;
        EXPECT_EQ(setAside, 1) << "the directory is kept under a dated name";
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedLogFile,
                         testing::Values(Damages::kHeaderBytes, Damages::kTruncatedToZero,
                                         Damages::kCutInsideHeader, Damages::kReplacedByGarbage,
                                         Damages::kReplacedBySymlink, Damages::kReplacedByDirectory,
                                         Damages::kReplacedByFifo, Damages::kDeleted,
                                         Damages::kWritersCounters, Damages::kWritersLock,
                                         Damages::kBlockHeader),
                         TestSupport::DamageName);

// Damage done while the collection was stopped is found by its next start, which starts the
// file anew before the consumer opens it: reported once, by the start, and the events written
// after it are stored.
using DamagedLogFileAtStart = DamagedLogFile;

TEST_P(DamagedLogFileAtStart, IsReportedOnceAndLaterEventsAreStored) {
    const LogFileDamage& damage = GetParam();
    {
        IntelligenceEventsSession session(kShortIntervalMs);
        session.SetDatabase(database_);
        session.Start();
        Write(kIntelligenceProvider, EventFields().Int32("EventType", 1));
        ASSERT_TRUE(AwaitRows("IntelligenceEvents_UX", 1));
        session.Stop();
    }
    damage.apply(LogFile());

    IntelligenceEventsSession session(kShortIntervalMs);
    session.SetDatabase(database_);
    session.Start();
    EXPECT_EQ(Reports(), ExpectedReport(damage)) << "told by the start";
    // Passes over the new file, a switch-off and on and later passes tell nothing more.
    Write(kIntelligenceProvider, EventFields().Int32("EventType", 2));
    ASSERT_TRUE(TestSupport::WaitUntil([this] { return Rows(2) > 0; }, kLongWait));
    session.Stop();
    session.Start();
    Write(kIntelligenceProvider, EventFields().Int32("EventType", 3));
    ASSERT_TRUE(TestSupport::WaitUntil([this] { return Rows(3) > 0; }, kLongWait));
    session.Stop();
    EXPECT_EQ(Reports(), ExpectedReport(damage));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(LogFile())));
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedLogFileAtStart, testing::ValuesIn(Damages::kFoundAtStart),
                         TestSupport::DamageName);
}  // namespace
}  // namespace CollectionTest
