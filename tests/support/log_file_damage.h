#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/trace/log_file_check.h"
#include "platform/trace/log_format.h"
#include "platform/types/unique_fd.h"

// The ways a trace log file is found damaged, each with the fault it is found to have and the
// problem the event-log entry names, for the tests of every place that finds them.
namespace TestSupport {

// Writes count bytes of 'A' over the file at the offset.
inline void OverwriteLogFile(const std::filesystem::path& file, std::uint64_t offset,
                             std::size_t count) {
    const Platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid()) << file;
    const std::vector<std::uint8_t> bytes(count, 0x41);
    ASSERT_EQ(::pwrite(fd.Get(), bytes.data(), count, static_cast<off_t>(offset)),
              static_cast<ssize_t>(count));
}

struct LogFileDamage {
    const char* name;
    void (*apply)(const std::filesystem::path& file);
    // What the file is then found to have; nothing when its writers simply go on.
    std::optional<Platform::Trace::LogFileFault> fault;
    const wchar_t* problem;  // as the event-log entry names it; empty with no fault
};

inline void PrintTo(const LogFileDamage& damage, std::ostream* out) {
    *out << damage.name;
}

inline std::string DamageName(const testing::TestParamInfo<LogFileDamage>& info) {
    return info.param.name;
}

namespace LogFileDamages {

namespace fs = std::filesystem;
namespace detail = Platform::Trace::detail;
using Platform::Trace::LogFileFault;

inline const LogFileDamage kHeaderBytes{"HeaderBytes",
                                        [](const fs::path& f) { OverwriteLogFile(f, 100, 16); },
                                        LogFileFault::NotIntact, L"it is not an intact log file"};
inline const LogFileDamage kTruncatedToZero{
    "TruncatedToZero", [](const fs::path& f) { fs::resize_file(f, 0); }, LogFileFault::NotIntact,
    L"it is not an intact log file"};
inline const LogFileDamage kCutInsideHeader{
    "CutInsideHeader", [](const fs::path& f) { fs::resize_file(f, 100); }, LogFileFault::NotIntact,
    L"it is not an intact log file"};
inline const LogFileDamage kReplacedByGarbage{"ReplacedByGarbage",
                                              [](const fs::path& f) {
                                                  fs::remove(f);
                                                  std::ofstream(f) << std::string(10000, 'g');
                                              },
                                              LogFileFault::NotIntact,
                                              L"it is not an intact log file"};
inline const LogFileDamage kReplacedBySymlink{"ReplacedBySymlink",
                                              [](const fs::path& f) {
                                                  fs::remove(f);
                                                  fs::create_symlink("/etc/hostname", f);
                                              },
                                              LogFileFault::SymbolicLink,
                                              L"a symbolic link is in its place"};
inline const LogFileDamage kReplacedByDirectory{"ReplacedByDirectory",
                                                [](const fs::path& f) {
                                                    fs::remove(f);
                                                    fs::create_directory(f);
                                                },
                                                LogFileFault::Directory,
                                                L"a directory is in its place"};
inline const LogFileDamage kReplacedByFifo{"ReplacedByFifo",
                                           [](const fs::path& f) {
                                               fs::remove(f);
                                               ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
                                           },
                                           LogFileFault::NotRegularFile,
                                           L"it is not a regular file"};
inline const LogFileDamage kDeleted{"Deleted", [](const fs::path& f) { fs::remove(f); },
                                    LogFileFault::Missing, L"it is missing"};
inline const LogFileDamage kWritersCounters{
    "WritersCounters",
    [](const fs::path& f) { OverwriteLogFile(f, detail::kSharedStateOffset, 24); },
    LogFileFault::SharedStateDamaged, L"its writers' shared state is damaged"};
inline const LogFileDamage kWritersLock{
    "WritersLock",
    [](const fs::path& f) {
        OverwriteLogFile(f, detail::kSharedStateOffset + offsetof(detail::SharedState, mutex),
                         sizeof(pthread_mutex_t));
    },
    LogFileFault::SharedStateDamaged, L"its writers' shared state is damaged"};
// The writer leaves a damaged block for a new one: nothing to report.
inline const LogFileDamage kBlockHeader{
    "BlockHeader", [](const fs::path& f) { OverwriteLogFile(f, detail::kHeaderSize, 32); },
    std::nullopt, L""};

// Every damage that makes the file unusable and is there to be found when a session starts (a
// missing file is no damage then: it is a first start).
inline const std::vector<LogFileDamage> kFoundAtStart{
    kHeaderBytes,       kTruncatedToZero,   kCutInsideHeader,
    kReplacedByGarbage, kReplacedBySymlink, kReplacedByDirectory,
    kReplacedByFifo,    kWritersCounters,   kWritersLock};

}  // namespace LogFileDamages
}  // namespace TestSupport
