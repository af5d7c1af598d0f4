/*
 * Runs a program as a child process whose standard output and error go to two temporary files,
 * which can be read while it runs and after it ends. The constructor creates the files and then
 * forks; the waiting methods poll the child's state or its files until a deadline. Wait is where a
 * normal end is collected: it reaps the child and stores the outcome in result_, which from then
 * on tells the other methods that the process id is no longer theirs to use. The destructor kills
 * and reaps a child that has no stored result, then deletes the files.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace TestSupport {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Creates an empty file with a unique name: mkstemp replaces the six X characters inside pattern
// itself, so pattern holds the real path afterwards. The descriptor is closed because the child
// opens the file again by path.
std::filesystem::path TempFile(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    ::close(fd);
    return pattern;
}

// Returns the child's process id in the parent. In the child a failed execv ends in _exit(127), so
// the caller sees a missing program as exit code 127 rather than as an exception; _exit also skips
// the exit handlers copied from the parent.
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::map<std::string, std::optional<std::string>>& env,
            const std::filesystem::path& outPath, const std::filesystem::path& errPath) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers are taken after argv has its final size, since growing the vector could move
    // the strings and leave them dangling. execv also needs the closing null pointer.
    std::vector<char*> argvPointers;
    for (auto& arg : argv)
        argvPointers.push_back(arg.data());
    argvPointers.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Runs after the fork, so the overrides change the child's environment and leave the
        // test's own as it was.
        for (const auto& [name, value] : env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        // There is no O_CREAT here: the files must already exist, which the constructor ensures by
        // calling TempFile before Spawn.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
        ::dup2(devNull, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // A test runner may block signals; the child starts with none blocked.
        sigset_t none;
        // A signal mask survives execv, so without this reset a blocked SIGTERM would stay blocked
        // in the new program.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argvPointers[0], argvPointers.data());
        ::_exit(127);
    }
    return pid;
}

// Splits a waitpid status into its two cases: an exit with 3 gives exitCode 3 and signal 0, while
// a death by SIGKILL leaves exitCode at -1 and sets signal to 9.
ProcessResult FromStatus(int status) {
    ProcessResult result;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

std::filesystem::path BinaryPath(const std::string& name) {
    const char* dir = std::getenv("NORVAK_BIN_DIR");
    if (dir == nullptr)
        throw std::runtime_error("NORVAK_BIN_DIR is not set (run through ctest)");
    return std::filesystem::path(dir) / name;
}

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env) {
    // If the wait below times out, the exception unwinds through this object and its destructor
    // kills the program.
    ChildProcess child(program, args, env);
    auto result = child.Wait(std::chrono::minutes(2));
    if (!result)
        throw std::runtime_error("process did not end: " + program.string());
    return *result;
}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env)
    : outPath_(TempFile("norvak-out")), errPath_(TempFile("norvak-err")) {
    pid_ = Spawn(program, args, env, outPath_, errPath_);
}

ChildProcess::~ChildProcess() {
    // An empty result_ means the child has not been reaped, so its id cannot have passed to
    // another process. The waitpid after the kill keeps it from staying behind as a zombie.
    if (!result_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(outPath_, ignored);
    std::filesystem::remove(errPath_, ignored);
}

void ChildProcess::Signal(int signal) const {
    // After reaping, the system may give the id to an unrelated process, which must not get the
    // signal.
    if (!result_)
        ::kill(pid_, signal);
}

std::optional<ProcessResult> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    // A child can be reaped just once, so later calls get the stored result.
    if (result_)
        return result_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            result_ = FromStatus(status);
            result_->out = ReadAll(outPath_);
            result_->err = ReadAll(errPath_);
            return result_;
        }
        // Tested after waitpid, so even a time-out of zero checks the process once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ChildProcess::Out() const {
    return ReadAll(outPath_);
}
std::string ChildProcess::Err() const {
    return ReadAll(errPath_);
}

namespace {

// A mask line ("SigBlk:", "SigCgt:") of /proc/<pid>/status (a process's main thread), 0 when
// unreadable.
unsigned long long SignalMask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches the field at the start of the line. The rest is a hexadecimal number after white
        // space, which stoull skips.
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(field.size()), nullptr, 16);
    }
    return 0;
}

}  // namespace

bool ChildProcess::WaitForSignalBlocked(int signal, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Signal n is bit n - 1 of the mask: SIGTERM, 15, is bit 14, or 0x4000.
    const unsigned long long bit = 1ull << (signal - 1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (result_)
            return false;
        // Blocked alone is not enough: a runtime may block every signal for a moment while it
        // starts. A service that has taken the signal over both blocks and catches it.
        if ((SignalMask(pid_, "SigBlk:") & bit) && (SignalMask(pid_, "SigCgt:") & bit))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Out().find(text) != std::string::npos)
            return true;
        // Zeroed because waitid can succeed with nothing to report, and si_pid then has to differ
        // from pid_. WNOWAIT looks at an ended child without reaping it, which leaves the status
        // for Wait.
        siginfo_t info{};
        const bool ended =
            result_.has_value() ||
            (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
        // Reads the output once more, since the text may have been written between the first read
        // and the end of the process.
        if (ended)
            return Out().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace TestSupport
