/*
 * Overrides environment variables for an object's lifetime: each constructor saves the old value
 * before setting its own and each destructor puts it back. Objects that override the same variable
 * must therefore be destroyed in reverse order of creation.
 */
#include "tests/support/temp_root.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace TestSupport {
namespace {

std::optional<std::string> GetVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void SetVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

TempMachineRoot::TempMachineRoot() : previous_(GetVariable("NORVAK_ROOT")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvak-root-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    SetVariable("NORVAK_ROOT", path_.string());
}

TempMachineRoot::~TempMachineRoot() {
    SetVariable("NORVAK_ROOT", previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// previous_ reads name_, not the moved-from parameter, which needs name_ declared first in the
// class.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(GetVariable(name_)) {
    SetVariable(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    SetVariable(name_, previous_);
}

}  // namespace TestSupport
