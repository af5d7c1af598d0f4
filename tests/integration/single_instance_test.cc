// A second start on a machine root where the service runs, with or without arguments, touches
// nothing: the running service's sessions, their descriptors and log files stay as they are,
// and it goes on storing every event.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/registry_values.h"

namespace {

using TestSupport::BinaryPath;
using TestSupport::Compare;
using TestSupport::EmitterReport;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;
using TestSupport::RunProcess;
using TestSupport::StoredNumbers;

// Compares snapshots taken on either side of two refused starts: FilesOf reads the trace directory
// in full, while the log files are compared by inode alone. The first emitter is waited for before
// the snapshots, so its writing falls outside the compared span. A second emitter then continues
// the numbering, and the final tally over both reports shows whether collecting went on across the
// refused starts.
const auto& kCollection = TestSupport::kAppDomain;

// Every file of the directory: its inode, modification time and content.
struct FileState {
    ino_t inode = 0;
    std::int64_t modifiedNs = 0;
    std::string content;
    bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> FilesOf(const std::filesystem::path& directory,
                                         const std::string& extension) {
    std::map<std::string, FileState> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        // An empty extension takes every entry and also reads its content below; a given one
        // filters and leaves the content empty.
        if (!extension.empty() && entry.path().extension() != extension)
            continue;
        struct stat status {};
        ::stat(entry.path().c_str(), &status);
        // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2000000005 and two
        // changes within the same second still differ.
        files[entry.path().filename().string()] = {
            status.st_ino, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec,
            extension.empty() ? RegistryValues::ReadText(entry.path()) : ""};
    }
    return files;
}

TEST(SingleInstance, SecondStartTouchesNoSessionAndTheFirstGoesOnCollecting) {
    ProcessModeService service;
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    const EmitterReport before = NumberedEmitter(kCollection, 1, 200, 0).Wait();
    const auto sessionFiles = FilesOf(service.Root() / "run/norvak/trace", "");
    // Modification times are left out because the running service's log files may still be
    // written; an unchanged inode shows that a file was not replaced.
    const auto logFileInodes = [&] {
        std::map<std::string, ino_t> inodes;
        for (const auto& [name, state] : FilesOf(service.ActivityLog(), ".etl"))
            inodes[name] = state.inode;
        return inodes;
    };
    const auto logFiles = logFileInodes();
    // Without a fixed count, two empty maps would pass the later comparison.
    ASSERT_EQ(logFiles.size(), 3u);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"ignored-argument"}}) {
        const auto second = RunProcess(BinaryPath("norvaknetworktrackingservice"), args);
        EXPECT_EQ(second.exitCode, 1) << (args.empty() ? "" : args[0]);
        // The process number ties the refusal to the first service, not to some other instance.
        EXPECT_NE(second.err.find("norvaknetworktrackingservice: the service already runs on this "
                                  "machine root (process " +
                                  std::to_string(service.Process().Pid()) + "); nothing started"),
                  std::string::npos)
            << second.err;
    }
    EXPECT_EQ(FilesOf(service.Root() / "run/norvak/trace", ""), sessionFiles);
    EXPECT_EQ(logFileInodes(), logFiles);
    EXPECT_EQ(ProcessModeService::Sessions(), TestSupport::kAllSessions);

    const EmitterReport after = NumberedEmitter(kCollection, 201, 200, 0).Wait();
    service.Stop();
    const auto tally = Compare({before, after}, StoredNumbers(service.Database(), kCollection));
    // Numbers 1 to 200 and 201 to 400 make 400 rows.
    EXPECT_EQ(tally.stored, 400);
    EXPECT_EQ(tally.duplicated, 0);
}

}  // namespace
