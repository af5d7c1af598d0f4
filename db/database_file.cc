/*
 * Decides from a file's first bytes whether it can be a database, and moves a damaged one out of
 * the way together with its rollback journal. Inspection changes nothing on disk; the move picks a
 * free name, renames the database and then deals with the journal.
 */
#include "db/database_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/fs/set_aside.h"
#include "platform/types/text.h"
#include "utils/paths.h"

namespace NorvakNetworkTrackingService {
namespace {

// The first 16 bytes of every SQLite database file.
constexpr std::string_view kSQLiteHeader{"SQLite format 3\0", 16};
constexpr char kJournalSuffix[] = "-journal";
// Looks at the link itself, not its target, so a dangling link also counts as taken. A rename
// would otherwise silently replace it.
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
    // Only ENOENT proves that nothing is there. Another error, such as a denied directory, gives
    // Other, so the file is not treated as missing.
    if (::stat(file->c_str(), &info) != 0)
        return errno == ENOENT ? DatabaseFileContent::Missing : DatabaseFileContent::Other;
    if (!S_ISREG(info.st_mode) || info.st_size == 0)
        return DatabaseFileContent::Other;
    std::ifstream stream(*file, std::ios::binary);
    if (!stream)
        return DatabaseFileContent::Other;
    std::array<char, kSQLiteHeader.size()> header{};
    stream.read(header.data(), header.size());
    // A file shorter than the header gives a shorter view: 5 bytes read can never equal the 16
    // expected, so it is NotADatabase.
    const std::string_view read(header.data(), static_cast<std::size_t>(stream.gcount()));
    return read == kSQLiteHeader ? DatabaseFileContent::Other : DatabaseFileContent::NotADatabase;
}

std::optional<std::wstring> SetAsideDamagedFile(const std::wstring& path, std::time_t now) {
    const auto file = Utils::ToFileSystemPath(path);
    if (!file)
        return std::nullopt;
    const auto target = Platform::Fs::DamagedFileName(*file, now, Taken);
    if (!target)
        return std::nullopt;
    std::error_code error;
    std::filesystem::rename(*file, *target, error);
    if (error)
        return std::nullopt;
    const std::filesystem::path journal = file->string() + kJournalSuffix;
    if (std::filesystem::exists(std::filesystem::symlink_status(journal, error))) {
        std::filesystem::rename(journal, target->string() + kJournalSuffix, error);
        // A journal left under the old name would be played into the new database.
        if (error)
            std::filesystem::remove(journal, error);
    }
    return Platform::Utf8ToWideLossy(target->string());
}

}  // namespace NorvakNetworkTrackingService
