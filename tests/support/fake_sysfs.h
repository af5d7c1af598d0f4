#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_root.h"

// A fake sysfs tree for tests of the machine facts. Header-only: the support library stays free
// of sysfs knowledge.
namespace TestSupport {

// A fresh machine root with a sysfs tree at <root>/sys; NORVAK_ROOT and NORVAK_SYSFS point there
// while the object lives. The tree starts empty (no class/net, no DMI). One test at a time.
class FakeSysfs {
  public:
    FakeSysfs() : sysfs_(root_.Path() / "sys"), variable_("NORVAK_SYSFS", sysfs_.string()) {
        std::filesystem::create_directories(sysfs_);
    }

    const std::filesystem::path& Root() const { return root_.Path(); }
    const std::filesystem::path& Sysfs() const { return sysfs_; }

    // Writes a file under the sysfs tree, creating its directories.
    void Write(const std::filesystem::path& relative, const std::string& text) const {
        WriteFile(sysfs_ / relative, text);
    }

    // Writes a file under the machine root (udev records, ids databases).
    void WriteUnderRoot(const std::filesystem::path& relative, const std::string& text) const {
        WriteFile(root_.Path() / relative, text);
    }

    // class/net/<name> with its "type" attribute (an ARP hardware type, 1 for Ethernet) and
    // "ifindex"; a wireless interface also gets the "wireless" directory. Returns the
    // interface's directory.
    std::filesystem::path AddInterface(const std::string& name, int hardwareType,
                                       bool wireless = false) {
        const std::filesystem::path directory = sysfs_ / "class/net" / name;
        WriteFile(directory / "type", std::to_string(hardwareType) + "\n");
        WriteFile(directory / "ifindex", std::to_string(++lastIndex_) + "\n");
        if (wireless)
            std::filesystem::create_directories(directory / "wireless");
        return directory;
    }

    // An interface as AddInterface makes it, described by its udev database record.
    std::filesystem::path AddDescribedInterface(const std::string& name, int hardwareType,
                                                bool wireless, const std::string& description) {
        const auto directory = AddInterface(name, hardwareType, wireless);
        WriteUnderRoot("run/udev/data/n" + std::to_string(lastIndex_),
                       "I:1\nE:ID_MODEL_FROM_DATABASE=" + description + "\n");
        return directory;
    }

  private:
    static void WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    TempMachineRoot root_;
    std::filesystem::path sysfs_;
    ScopedEnvironment variable_;
    int lastIndex_ = 0;
};

}  // namespace TestSupport
