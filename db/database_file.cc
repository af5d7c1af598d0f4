#include "db/database_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/types/text.h"
#include "utils/paths.h"

namespace NorvakNetworkTrackingService {
namespace {

// The first 16 bytes of every SQLite database file.
constexpr std::string_view kSQLiteHeader{"SQLite format 3\0", 16};
constexpr char kJournalSuffix[] = "-journal";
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

bool Taken(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error)) ||
           std::filesystem::exists(
               std::filesystem::symlink_status(file.string() + kJournalSuffix, error));
}

}  // namespace

DatabaseFileContent InspectDatabaseFile(const std::wstring& path) {
    const auto file = Utils::ToFileSystemPath(path);
    if (!file)
        return DatabaseFileContent::Other;
    struct stat info {};
    if (::stat(file->c_str(), &info) != 0)
        return errno == ENOENT ? DatabaseFileContent::Missing : DatabaseFileContent::Other;
    if (!S_ISREG(info.st_mode) || info.st_size == 0)
        return DatabaseFileContent::Other;
    std::ifstream stream(*file, std::ios::binary);
    if (!stream)
        return DatabaseFileContent::Other;
    std::array<char, kSQLiteHeader.size()> header{};
    stream.read(header.data(), header.size());
    const std::string_view read(header.data(), static_cast<std::size_t>(stream.gcount()));
    return read == kSQLiteHeader ? DatabaseFileContent::Other : DatabaseFileContent::NotADatabase;
}

std::optional<std::wstring> SetAsideDamagedFile(const std::wstring& path, std::time_t now) {
    const auto file = Utils::ToFileSystemPath(path);
    if (!file)
        return std::nullopt;
    const std::string base = file->string() + DatedSuffix(now);
    std::filesystem::path target = base;
    for (int counter = 1; Taken(target); ++counter) {
        if (counter > kMaxNameCounter)
            return std::nullopt;
        target = base + "-" + std::to_string(counter);
    }
    std::error_code error;
    std::filesystem::rename(*file, target, error);
    if (error)
        return std::nullopt;
    const std::filesystem::path journal = file->string() + kJournalSuffix;
    if (std::filesystem::exists(std::filesystem::symlink_status(journal, error))) {
        std::filesystem::rename(journal, target.string() + kJournalSuffix, error);
        // A journal left under the old name would be played into the new database.
        if (error)
            std::filesystem::remove(journal, error);
    }
    return Platform::Utf8ToWideLossy(target.string());
}

}  // namespace NorvakNetworkTrackingService
