#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace TestSupport {

// A fresh machine root for one test: a temporary directory that NORVAK_ROOT points to while the
// object lives. The previous value is restored and the directory removed on destruction.
class TempMachineRoot {
  public:
    TempMachineRoot();
    ~TempMachineRoot();
    TempMachineRoot(const TempMachineRoot&) = delete;
    TempMachineRoot& operator=(const TempMachineRoot&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// Sets an environment variable for the object's lifetime (nothing: unset), then restores it.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace TestSupport
