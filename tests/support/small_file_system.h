#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace TestSupport {

// A tmpfs of the given size ("64k", "2m") mounted for the object's lifetime, to fill a disk for
// real; Mounted() is false where the process may not mount (not root).
class SmallFileSystem {
  public:
    SmallFileSystem(const std::filesystem::path& where, const std::string& size) : where_(where) {
        std::filesystem::create_directories(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }

    // Writes one file until the file system has no room left.
    void Fill() const {
        std::ofstream filler(where_ / "filler", std::ios::binary);
        const std::vector<char> block(512, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }

    // Gives the mounted file system another size (its files stay); false when it cannot.
    bool Resize(const std::string& size) {
        return mounted_ &&
               ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
    }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace TestSupport
