// How the hive's files are written: the permission bits of every file as its bytes go in, and the
// order of a change's syncs and renames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/system_calls.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/hive_files.h"
#include "tests/support/registry_values.h"

namespace {

using namespace RegistryValues;
using HiveFiles::kRoots;
using HiveFiles::Overwrite;
using HiveFiles::RootCase;
using HiveFiles::SetAsideCopies;
using Platform::Error;
using Registry::Root;
using HiveWritingTest = HiveFiles::HiveFilesTest;

struct WrittenFiles {
    std::mutex mutex;
    std::vector<std::pair<std::string, mode_t>> files;
};
WrittenFiles written;

std::string PathOf(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

ssize_t RecordingWrite(int fd, const void* data, std::size_t size) {
    struct stat info {};
    ::fstat(fd, &info);
    {
        std::lock_guard lock(written.mutex);
        written.files.emplace_back(PathOf(fd), info.st_mode & 07777);
    }
    return Platform::Fs::RealSystemCalls().write(fd, data, size);
}

// Hives, good copies, new files, lock files and copies set aside are the owner's alone, whatever
// the umask, and a hive that others could read is tightened with its good copy once it is read.
TEST_F(HiveWritingTest, HiveFilesAreTheOwnersAlone) {
    const RootCase& root = kRoots[0];
    const mode_t umask = ::umask(0);
    Platform::Fs::SystemCalls recording = Platform::Fs::RealSystemCalls();
    recording.write = RecordingWrite;
    {
        const Platform::Fs::ScopedSystemCalls scope(recording);
        WriteSettings(root);
        Overwrite(HiveOf(root), "garbage");
        ::chmod(HiveOf(root).c_str(), 0644);
        testing::internal::CaptureStderr();
        ExpectSettings(root);
        testing::internal::GetCapturedStderr();
    }
    ::umask(umask);

    std::size_t registryFiles = 0;
    for (const auto& [path, mode] : written.files) {
        if (!path.starts_with(ResolvedDirectory()))
            continue;
        ++registryFiles;
        EXPECT_EQ(mode, 0600u) << path;
    }
    EXPECT_GE(registryFiles, 7u) << "three changes and a restore, each a new file";
    const auto setAside = SetAsideCopies(HiveOf(root));
    ASSERT_EQ(setAside.size(), 1u);
    for (const auto& file : {HiveOf(root), GoodCopyOf(root),
                             std::filesystem::path(HiveOf(root).string() + ".lock"), setAside[0]})
        EXPECT_EQ(ModeOf(file), 0600u) << file;

    // As an earlier build left them.
    ::chmod(HiveOf(root).c_str(), 0644);
    ::chmod(GoodCopyOf(root).c_str(), 0664);
    ExpectSettings(root);
    EXPECT_EQ(ModeOf(HiveOf(root)), 0600u);
    EXPECT_EQ(ModeOf(GoodCopyOf(root)), 0600u);
}

// The order of a change's syncs and renames, by the file each works on.
struct DurabilityTrace {
    std::mutex mutex;
    std::vector<std::string> steps;
};
DurabilityTrace durability;

std::string Named(const std::string& path, const std::filesystem::path& directory) {
    if (path == directory.string())
        return "directory";
    std::string name = std::filesystem::path(path).filename().string();
    // A new file's unique suffix: ".XXXXXX".
    if (name.size() > 7 && !name.ends_with(".reg") && !name.ends_with(".good"))
        name = name.substr(0, name.size() - 7) + ".new";
    return name;
}

std::filesystem::path traceDirectory;

int TracingFsync(int fd) {
    {
        std::lock_guard lock(durability.mutex);
        durability.steps.push_back("fsync " + Named(PathOf(fd), traceDirectory));
    }
    return Platform::Fs::RealSystemCalls().fsync(fd);
}

int TracingRename(const char* from, const char* to) {
    {
        std::lock_guard lock(durability.mutex);
        durability.steps.push_back("rename " + Named(from, traceDirectory) + " " +
                                   Named(to, traceDirectory));
    }
    return Platform::Fs::RealSystemCalls().rename(from, to);
}

// The good copy is as durable as the hive and on the disk, name and all, before the hive is
// replaced: after a crash it is never older than the hive.
TEST_F(HiveWritingTest, AChangeMakesTheGoodCopyDurableBeforeTheHive) {
    WriteSettings(kRoots[0]);
    traceDirectory = ResolvedDirectory();
    Platform::Fs::SystemCalls tracing = Platform::Fs::RealSystemCalls();
    tracing.fsync = TracingFsync;
    tracing.rename = TracingRename;
    {
        const Platform::Fs::ScopedSystemCalls scope(tracing);
        ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kRoots[0].key, L"Later", DWord(1)),
                  Error::Success);
    }
    const std::vector<std::string> expected{
        "fsync HKEY_LOCAL_MACHINE.reg.good.new",
        "rename HKEY_LOCAL_MACHINE.reg.good.new HKEY_LOCAL_MACHINE.reg.good",
        "fsync directory",
        "fsync HKEY_LOCAL_MACHINE.reg.new",
        "rename HKEY_LOCAL_MACHINE.reg.new HKEY_LOCAL_MACHINE.reg",
        "fsync directory",
    };
    EXPECT_EQ(durability.steps, expected);
}

}  // namespace
