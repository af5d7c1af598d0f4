/*
 * Runs systemctl as a child process and tells whether systemd here works on the same root
 * directory as the manager. RunSystemctl finds the program, builds its argument array, sets up the
 * child's input and signals through two owning wrappers, spawns it and blocks until it ends. Each
 * failure on the way becomes false, so a caller cannot tell a missing program from a command that
 * failed.
 */
#include "platform/service/systemctl.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/root/machine_root.h"

extern char** environ;

namespace Platform::Service::detail {
namespace {

// Fixed places rather than PATH, so a changed PATH cannot swap the program run as root.
const char* SystemctlProgram() {
    for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return nullptr;
}

// Destroys the actions only if their initialization succeeded, and cannot be copied, since two
// owners would destroy one object twice. Valid() has to be checked before Get() is used.
class SpawnFileActions {
  public:
    SpawnFileActions() { valid_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnFileActions() {
        if (valid_)
            ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    bool Valid() const { return valid_; }
    posix_spawn_file_actions_t* Get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
    bool valid_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { valid_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (valid_)
            ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool Valid() const { return valid_; }
    posix_spawnattr_t* Get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
    bool valid_ = false;
};

}  // namespace

bool SystemdManagesRoot() {
    if (::sd_booted() <= 0)
        return false;
    std::error_code failure;
    // Compares the files the paths lead to, not their spelling, so a root given as "/." still
    // matches. An error, such as a root that does not exist, gives false instead of throwing.
    return std::filesystem::equivalent(MachineRoot(), "/", failure);
}

bool RunSystemctl(const std::vector<std::string>& args) {
    const char* program = SystemctlProgram();
    if (program == nullptr)
        return false;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, which must stay unchanged until the spawn. The
    // arguments {"stop", "a.service"} become the program path, "stop", "a.service" and the null
    // that ends the array.
    std::vector<char*> argvPointers;
    for (auto& arg : argv)
        argvPointers.push_back(arg.data());
    argvPointers.push_back(nullptr);

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.Valid() || !attributes.Valid())
        return false;
    // The caller may hold the control signals blocked; systemctl starts with none blocked and
    // every signal at its default.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The mask and the default signals take effect only because both flags are set as well.
    if (::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        ::posix_spawnattr_setsigmask(attributes.Get(), &none) != 0 ||
        ::posix_spawnattr_setsigdefault(attributes.Get(), &all) != 0 ||
        ::posix_spawnattr_setflags(attributes.Get(),
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
        return false;
    }

    pid_t pid = 0;
    if (::posix_spawn(&pid, program, actions.Get(), attributes.Get(), argvPointers.data(),
                      environ) != 0) {
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped and its
    // result unknown.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // A child killed by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace Platform::Service::detail
