/*
 * Renames a damaged file to a free name beside it, stamped with the UTC time. DamagedFileName
 * tries candidates until one is unused, and SetAside does the rename.
 */
#include "platform/fs/set_aside.h"

#include <array>
#include <string>

#include "platform/fs/system_calls.h"

namespace Platform::Fs {
namespace {

// Far more than one second can produce; a bound so that a directory full of names cannot keep
// the search going.
constexpr int kMaxNameCounter = 1000;

std::string DatedSuffix(std::time_t now) {
    std::tm fields{};
    gmtime_r(&now, &fields);
    std::array<char, 32> text{};
    const std::size_t length =
        std::strftime(text.data(), text.size(), ".damaged-%Y%m%d-%H%M%S", &fields);
    return std::string(text.data(), length);
}

bool AnythingAt(const std::filesystem::path& path) {
    std::error_code error;
    // The link itself is examined, not its target, so a dangling symbolic link also counts as
    // taken.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::optional<std::filesystem::path> DamagedFileName(
    const std::filesystem::path& path, std::time_t now,
    const std::function<bool(const std::filesystem::path&)>& taken) {
    const auto used = taken ? taken : AnythingAt;
    const std::string base = path.string() + DatedSuffix(now);
    std::filesystem::path name = base;
    for (int counter = 1; used(name); ++counter) {
        // The plain name and suffixes -1 to -1000 are tried before giving up.
        if (counter > kMaxNameCounter)
            return std::nullopt;
        // Built from base each time, so the second try ends in "-2", not "-1-2".
        name = base + "-" + std::to_string(counter);
    }
    return name;
}

std::optional<std::filesystem::path> SetAside(const std::filesystem::path& path, std::time_t now) {
    const auto name = DamagedFileName(path, now);
    if (!name || Calls().rename(path.c_str(), name->c_str()) != 0)
        return std::nullopt;
    return name;
}

}  // namespace Platform::Fs
