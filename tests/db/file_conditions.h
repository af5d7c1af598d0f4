#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/small_file_system.h"

// Conditions of the file system that make SQLite refuse a store: file modes that bind even root,
// a small file system that fills up, and a file's bytes overwritten in place.
namespace DatabaseTest {

// While it lives, the calling thread lacks the capabilities that let root ignore file modes, so
// that a file of mode 0400 cannot be opened for writing by this thread. Capabilities belong to
// a thread, so other threads keep theirs. Active() is false when they could not be dropped.
class FileModesBindRoot {
  public:
    FileModesBindRoot() {
        if (::geteuid() != 0) {
            active_ = true;  // the modes bind this process already
            return;
        }
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, dropped) == 0;
        restore_ = active_;
    }
    ~FileModesBindRoot() {
        if (restore_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    FileModesBindRoot(const FileModesBindRoot&) = delete;
    FileModesBindRoot& operator=(const FileModesBindRoot&) = delete;

    bool Active() const { return active_; }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
    bool restore_ = false;
};

using TestSupport::SmallFileSystem;

// Overwrites the file's first bytes in place, keeping the file (and every open descriptor of it).
inline void OverwriteWithGarbage(const std::filesystem::path& file, std::size_t bytes = 8192) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(bytes, 'g');
    stream.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// A database file with SQLite's header and no table, as another program would leave it.
inline void CreateEmptyDatabase(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    EXPECT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
}

}  // namespace DatabaseTest
