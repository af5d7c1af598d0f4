#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace Bench {

// A fresh machine root for one benchmark: NORVAK_ROOT points to a temporary directory, removed
// again on destruction.
class TemporaryRoot {
  public:
    TemporaryRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvak-bench-XXXXXX");
        path_ = ::mkdtemp(pattern.data());
        ::setenv("NORVAK_ROOT", path_.c_str(), 1);
    }
    ~TemporaryRoot() { std::filesystem::remove_all(path_); }
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace Bench
