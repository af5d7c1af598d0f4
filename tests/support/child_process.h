#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// Path of a built executable (build/bin/<name>), from NORVAK_BIN_DIR set by ctest.
std::filesystem::path BinaryPath(const std::string& name);

struct ProcessResult {
    int exitCode = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;     // the terminating signal, 0 when it exited
    std::string out;    // everything written to standard output
    std::string err;    // everything written to standard error
};

// Runs a program to completion with the current environment plus the given overrides (an
// empty optional removes a variable), feeding it no input.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env = {});

// A program running in the background; its output goes to files that the test may read while it
// runs. Killed (SIGKILL) and reaped on destruction if still running.
class ChildProcess {
  public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;

    // Waits for the process to end; nothing when it is still running after the time-out.
    std::optional<ProcessResult> Wait(std::chrono::milliseconds timeout);

    // Output so far.
    std::string Out() const;
    std::string Err() const;

    // Waits until the process blocks and catches the signal, which is how a service shows it has
    // taken over its stop signals; false on time-out or exit.
    bool WaitForSignalBlocked(int signal, std::chrono::milliseconds timeout) const;

    // Waits until standard output contains the text; false on time-out or exit.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

  private:
    pid_t pid_ = -1;
    std::filesystem::path outPath_;
    std::filesystem::path errPath_;
    std::optional<ProcessResult> result_;
};

}  // namespace TestSupport
