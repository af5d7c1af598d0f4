#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

// Damaged files are moved aside, never deleted: their bytes stay for whoever looks into what
// happened, and their name is free for a new file. Stateless; any thread.
namespace Platform::Fs {

// "<path>.damaged-YYYYMMDD-HHMMSS" (UTC), with "-1", "-2"... added while `taken` says a name is
// used (by default: anything is at it). Nothing when no free name is found within a bound.
std::optional<std::filesystem::path> DamagedFileName(
    const std::filesystem::path& path, std::time_t now,
    const std::function<bool(const std::filesystem::path&)>& taken = {});

// Renames whatever is at the path (a file, a directory, a symbolic link) aside under that name;
// its new path, or nothing when it could not be renamed.
std::optional<std::filesystem::path> SetAside(const std::filesystem::path& path, std::time_t now);

}  // namespace Platform::Fs
