#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/types/guid.h"

// Why norvakctl trace cannot do what it was asked, in words for an operator. The trace facility
// answers an unreadable sessions directory with "no sessions" and a file that is no log file with
// nothing at all; these checks look again at the file system to name the cause. Stateless; any
// thread.
namespace NorvakCtl {

// Why some running sessions cannot be seen by this user: the sessions directory or a session's
// descriptor in it cannot be read. Nothing when every session can be read (a missing directory
// means no session runs).
std::optional<std::string> SessionsReadProblem();

// One line for each readable session that takes an event of the provider, level and keyword
// but whose log file this user cannot open for writing.
std::vector<std::string> UnwritableLogFiles(const Platform::Guid& providerId, std::uint8_t level,
                                            std::uint64_t keyword);

// Why a new log file cannot be made at the path: its directory is missing, is not a directory or
// cannot be written. Nothing when it can.
std::optional<std::string> LogFileCreationProblem(const std::filesystem::path& path);

// Why the path does not open as a log file: it is missing or unreadable, a symbolic link, a
// directory or another non-file, empty, not a log file, cut short inside its header, or its
// header is damaged.
std::string LogFileOpenProblem(const std::filesystem::path& path);

}  // namespace NorvakCtl
