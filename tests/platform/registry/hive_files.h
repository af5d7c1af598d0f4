/*
 * Tests write known settings through the registry, spoil or replace the files underneath with
 * plain file writes, then read back through the registry and inspect what is left on disk and in
 * the event log. A RootCase picks the hive, and the fixture derives the paths from its own
 * temporary root. WriteSettings and ExpectSettings are a pair: the values one stores are the
 * values the other demands, so they must change together.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "platform/registry/registry.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

// What the hive tests look at beside the registry's answers: the files in the registry directory
// and the registry's event-log entries; and a machine root whose hives hold settings as the
// service leaves them, of the machine and of the classes root.
namespace HiveFiles {

inline void Overwrite(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
}

// The hive's copies set aside under a dated name.
inline std::vector<std::filesystem::path> SetAsideCopies(const std::filesystem::path& hive) {
    std::vector<std::filesystem::path> found;
    // The full file name is part of the prefix, so copies of the other root's hive in the same
    // directory are not counted.
    const std::string prefix = hive.filename().string() + ".damaged-";
    for (const auto& entry : std::filesystem::directory_iterator(hive.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    }
    return found;
}

inline std::vector<Platform::EventLog::Entry> RegistryEntries() {
    std::vector<Platform::EventLog::Entry> entries;
    for (auto& entry : Platform::EventLog::ReadEntries()) {
        // Other sources may log too; tests that expect exactly one entry count only this one.
        if (entry.source == L"Norvak Registry")
            entries.push_back(std::move(entry));
    }
    return entries;
}

inline const std::wstring kGuid = L"{6B29FC40-CA47-1067-B31D-00DD010662DA}";

struct RootCase {
    const char* label;
    Platform::Registry::Root root;
    std::string fileName;
    std::wstring key;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RootCase.
inline void PrintTo(const RootCase& c, std::ostream* out) {
    *out << c.label;
}

// Tests use kRoots[0] as the machine root, so the order matters. The labels become part of test
// names and may hold only letters, digits and underscores.
inline const RootCase kRoots[] = {
    {"machine", Platform::Registry::Root::LocalMachine, "HKEY_LOCAL_MACHINE.reg",
     L"SOFTWARE\\TesraNetworks"},
    {"classes", Platform::Registry::Root::ClassesRoot, "HKEY_CLASSES_ROOT.reg",
     L"AppID\\{D3B5E0A1-7C44-4E0B-9A5E-2B1C0F6E8A11}"},
};

class HiveFilesTest : public testing::Test {
  protected:
    std::filesystem::path Directory() const {
        return RegistryValues::RegistryDirectory(root_.Path());
    }
    // As /proc shows the paths of open files.
    std::string ResolvedDirectory() const { return std::filesystem::canonical(Directory()); }
    std::filesystem::path HiveOf(const RootCase& root) const { return Directory() / root.fileName; }
    std::filesystem::path GoodCopyOf(const RootCase& root) const {
        // Appended to the whole name, giving HKEY_LOCAL_MACHINE.reg.good; the .reg extension
        // stays.
        return HiveOf(root).string() + ".good";
    }

    // A hive as the service leaves it: settings in two keys and the machine's identity.
    static void WriteSettings(const RootCase& root) {
        // 14 appears in the hive text as dword:0000000e, which a damage case searches for to
        // change one byte.
        ASSERT_EQ(Platform::Registry::SetValue(root.root, root.key, L"DataCollection",
                                               RegistryValues::DWord(14)),
                  Platform::Error::Success);
        ASSERT_EQ(Platform::Registry::SetValue(root.root, root.key, L"MachineGUID",
                                               RegistryValues::Text(kGuid)),
                  Platform::Error::Success);
        ASSERT_EQ(Platform::Registry::SetValue(root.root, root.key + L"\\ServiceCFG",
                                               L"DataUploading", RegistryValues::DWord(0)),
                  Platform::Error::Success);
    }

    static void ExpectSettings(const RootCase& root) {
        Platform::Registry::Value value;
        // A failed query ends the function here, so a value left from an earlier query is never
        // compared.
        ASSERT_EQ(Platform::Registry::QueryValue(root.root, root.key, L"DataCollection", value),
                  Platform::Error::Success);
        EXPECT_EQ(value, RegistryValues::DWord(14));
        ASSERT_EQ(Platform::Registry::QueryValue(root.root, root.key, L"MachineGUID", value),
                  Platform::Error::Success);
        EXPECT_EQ(value, RegistryValues::Text(kGuid));
        ASSERT_EQ(Platform::Registry::QueryValue(root.root, root.key + L"\\ServiceCFG",
                                                 L"DataUploading", value),
                  Platform::Error::Success);
        EXPECT_EQ(value, RegistryValues::DWord(0));
    }

    static mode_t ModeOf(const std::filesystem::path& file) {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
        // Drops the file type bits: a regular file's 0100600 becomes 0600.
        return info.st_mode & 07777;
    }

    // GoogleTest builds a new fixture for each test, so no hive carries over to the next.
    TestSupport::TempMachineRoot root_;
};

}  // namespace HiveFiles
