#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/eventlog/event_log.h"

// What the hive tests look at beside the registry's answers: the files in the registry directory
// and the registry's event-log entries.
namespace HiveFiles {

inline void Overwrite(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
}

// The hive's copies set aside under a dated name.
inline std::vector<std::filesystem::path> SetAsideCopies(const std::filesystem::path& hive) {
    std::vector<std::filesystem::path> found;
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
        if (entry.source == L"Norvak Registry")
            entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace HiveFiles
