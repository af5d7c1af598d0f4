// The registry between processes: a change by another program is noticed, and concurrent
// writers lose nothing and never leave a torn hive for readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/sync/event.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace {

using namespace RegistryValues;
using Platform::Error;
using Registry::Root;

constexpr auto kGenerous = std::chrono::seconds(10);
const std::wstring kKey = L"SOFTWARE\\TesraNetworks";

TEST(CrossProcess, AChangeByAnotherProgramIsNoticed) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"DataCollection", DWord(0)),
              Error::Success);
    Platform::Event event;
    Registry::ChangeNotification notification;
    ASSERT_EQ(notification.Arm(Root::LocalMachine, kKey, false, event), Error::Success);

    const auto result = TestSupport::RunProcess(
        TestSupport::BinaryPath("norvakctl"),
        {"reg", "set", "HKLM\\SOFTWARE\\TesraNetworks", "DataCollection", "REG_DWORD", "14"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Platform::WaitFor(event, kGenerous), Platform::WaitStatus::Signalled);
}

std::wstring ValueName(int writer, int index) {
    return L"W" + std::to_wstring(writer) + L"_" + std::to_wstring(index);
}

// Each writer process sets its own values one operation at a time; it exits non-zero at the
// first failure.
pid_t StartWriter(int writer, int count) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int i = 0; i < count; ++i) {
            const auto value = DWord(static_cast<std::uint32_t>(writer * 100000 + i));
            if (Registry::SetValue(Root::LocalMachine, kKey, ValueName(writer, i), value) !=
                Error::Success) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    return pid;
}

bool Finished(pid_t pid, int& status) {
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

TEST(CrossProcess, TwoWritersLoseNothingAndReadersNeverSeeATornHive) {
    TestSupport::TempMachineRoot root;
    constexpr int kWrites = 1000;
    ASSERT_EQ(Registry::CreateKey(Root::LocalMachine, kKey), Error::Success);

    const pid_t writers[2] = {StartWriter(0, kWrites), StartWriter(1, kWrites)};
    ASSERT_GT(writers[0], 0);
    ASSERT_GT(writers[1], 0);

    // Meanwhile this process keeps reading, a few times a second: every read must parse, and
    // the number of values only ever grows.
    testing::internal::CaptureStderr();
    int status[2] = {-1, -1};
    bool done[2] = {false, false};
    std::size_t seen = 0;
    const Platform::Event neverSet;
    while (!done[0] || !done[1]) {
        std::vector<Registry::NamedValue> values;
        ASSERT_EQ(Registry::ListValues(Root::LocalMachine, kKey, values), Error::Success);
        ASSERT_GE(values.size(), seen);
        seen = values.size();
        Platform::WaitFor(neverSet, std::chrono::milliseconds(20));
        for (int i = 0; i < 2; ++i)
            done[i] = done[i] || Finished(writers[i], status[i]);
    }
    const std::string complaints = testing::internal::GetCapturedStderr();

    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WIFEXITED(status[i]));
        EXPECT_EQ(WEXITSTATUS(status[i]), 0) << "writer " << i;
    }
    EXPECT_EQ(complaints, "");
    for (int writer = 0; writer < 2; ++writer) {
        for (int i = 0; i < kWrites; ++i) {
            Registry::Value value;
            ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, ValueName(writer, i), value),
                      Error::Success);
            ASSERT_EQ(value, DWord(static_cast<std::uint32_t>(writer * 100000 + i)));
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(RegistryDirectory(root.Path())))
        EXPECT_EQ(entry.path().string().find("damaged"), std::string::npos) << entry.path();
}

// A writer killed half-way leaves at most its lock file and a partial temporary file behind;
// neither may stop the next writer or reach a reader.
TEST(CrossProcess, AWriterKilledMidWayBlocksNobodyAndLeavesNoTrace) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", DWord(1)), Error::Success);
    const auto directory = RegistryDirectory(root.Path());
    // The new files of a writer that died before its rename, and the fixed name earlier writers
    // used.
    const std::vector<std::filesystem::path> leftOvers{
        directory / "HKEY_LOCAL_MACHINE.reg.a1B2c3",
        directory / "HKEY_LOCAL_MACHINE.reg.good.Zz9yX8", directory / "HKEY_LOCAL_MACHINE.reg.tmp"};
    for (const auto& leftOver : leftOvers)
        std::ofstream(leftOver) << "Norvak Registry Hive 1\n[HKEY_LOC";

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int lock = ::open((directory / "HKEY_LOCAL_MACHINE.reg.lock").c_str(), O_RDONLY);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            ::_exit(1);
        [[maybe_unused]] auto written = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    testing::internal::CaptureStderr();
    EXPECT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", DWord(2)), Error::Success);
    Registry::Value value;
    EXPECT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"v", value), Error::Success);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(value, DWord(2));
    for (const auto& leftOver : leftOvers)
        EXPECT_FALSE(std::filesystem::exists(leftOver)) << leftOver;
}

}  // namespace
