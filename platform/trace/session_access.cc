/*
 * Reads the optional sharing group from the environment once into a SessionAccess, which then sets
 * group and mode on files that are already open.
 */
#include "platform/trace/session_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace Platform::Trace::detail {
namespace {

constexpr const char* kGroupVariable = "NORVAK_TRACE_GROUP";

mode_t ModeFor(FileRole role, bool shared) {
    switch (role) {
        case FileRole::Directory:
            return shared ? 0750 : 0700;
        case FileRole::Descriptor:
            return shared ? 0640 : 0600;
        case FileRole::LogFile:
            return shared ? 0660 : 0600;
    }
    // Reached only for a value outside the enumeration, which gets owner-only access.
    return 0600;
}

}  // namespace

Error SessionAccess::FromEnvironment(SessionAccess& access) {
    access = {};
    const char* name = std::getenv(kGroupVariable);
    // A variable set to nothing counts as unset.
    if (name == nullptr || *name == '\0')
        return Error::Success;
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    // ERANGE means that the group's entry did not fit, so the buffer doubles, from 16 KiB to 32
    // KiB and so on.
    while (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return Error::InvalidParameter;
    access.group = found->gr_gid;
    return Error::Success;
}

Error SessionAccess::Apply(int fd, FileRole role) const {
    // The owner stays as it is (-1). The group changes first, or the previous group would briefly
    // hold the shared rights.
    if (group && ::fchown(fd, static_cast<uid_t>(-1), *group) != 0)
        return FromErrno(errno);
    if (::fchmod(fd, ModeFor(role, group.has_value())) != 0)
        return FromErrno(errno);
    return Error::Success;
}

}  // namespace Platform::Trace::detail
