// A collection whose log file becomes unusable while it runs: the damage is reported once, the
// file is started anew, and the events written after that are stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "platform/eventlog/event_log.h"
#include "platform/trace/log_format.h"
#include "platform/trace/session.h"
#include "platform/types/unique_fd.h"
#include "tests/etw/collection_fixture.h"
#include "tests/support/wait.h"

namespace CollectionTest {
namespace {

namespace fs = std::filesystem;
using NorvakNetworkTrackingService::IntelligenceEventsSession;

constexpr wchar_t kSessionName[] = L"IntelligenceEvents_Activity";

void Overwrite(const fs::path& file, std::uint64_t offset, std::size_t count) {
    const Platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    const std::vector<std::uint8_t> bytes(count, 0x41);
    ASSERT_EQ(::pwrite(fd.Get(), bytes.data(), count, static_cast<off_t>(offset)),
              static_cast<ssize_t>(count));
}

struct Damage {
    const char* name;
    void (*apply)(const fs::path& file);
    const wchar_t* problem;  // as the event-log entry names it; empty: none is reported
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

const Damage kDamages[] = {
    {"HeaderBytes", [](const fs::path& f) { Overwrite(f, 100, 16); },
     L"it is not an intact log file"},
    {"TruncatedToZero", [](const fs::path& f) { fs::resize_file(f, 0); },
     L"it is not an intact log file"},
    {"ReplacedByGarbage",
     [](const fs::path& f) {
         fs::remove(f);
         std::ofstream(f) << std::string(10000, 'g');
     },
     L"it is not an intact log file"},
    {"ReplacedBySymlink",
     [](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink("/etc/hostname", f);
     },
     L"a symbolic link is in its place"},
    {"ReplacedByDirectory",
     [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
     },
     L"a directory is in its place"},
    {"Deleted", [](const fs::path& f) { fs::remove(f); }, L"it is missing"},
    {"SharedState",
     [](const fs::path& f) { Overwrite(f, Platform::Trace::detail::kSharedStateOffset, 24); },
     L"its writers' shared state is damaged"},
    // The writer leaves a damaged block for a new one: nothing to report.
    {"BlockHeader",
     [](const fs::path& f) { Overwrite(f, Platform::Trace::detail::kHeaderSize, 32); }, L""},
};

class DamagedLogFile : public CollectionFixture, public testing::WithParamInterface<Damage> {
  protected:
    static fs::path LogFile() {
        return *Utils::ToFileSystemPath(
            Utils::GetActivityLogFilePath(L"IntelligenceEvents_ActivityLog.etl"));
    }
    static int Reports(const std::wstring& problem) {
        int count = 0;
        for (const auto& entry : Platform::EventLog::ReadEntries()) {
            if (!entry.strings.empty() &&
                entry.strings.front().find(L"is unusable (" + problem + L")") != std::wstring::npos)
                ++count;
        }
        return count;
    }
};

TEST_P(DamagedLogFile, IsReportedOnceAndLaterEventsAreStored) {
    const Damage& damage = GetParam();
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
        return std::stoi(QueryCell("select count(*) from IntelligenceEvents_UX where Type = 2")) >
               0;
    };
    ASSERT_TRUE(TestSupport::WaitUntil(renewed, std::chrono::milliseconds(60000))) << damage.name;
    // A few more passes: the damage is told once, not at every pass.
    for (int i = 0; i < 5; ++i) {
        Write(kIntelligenceProvider, EventFields().Int32("EventType", 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kShortIntervalMs));
    }
    session.Stop();
    EXPECT_GT(std::stoi(QueryCell("select count(*) from IntelligenceEvents_UX where Type = 3")), 0);
    if (*damage.problem != L'\0') {
        EXPECT_EQ(Reports(damage.problem), 1) << damage.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(LogFile()))) << damage.name;
    }
    if (std::string(damage.name) == "ReplacedByDirectory") {
        int setAside = 0;
        for (const auto& entry : fs::directory_iterator(LogFile().parent_path()))
            setAside += entry.is_directory() ? 1 : 0;
        EXPECT_EQ(setAside, 1) << "the directory is kept under a dated name";
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedLogFile, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace CollectionTest
