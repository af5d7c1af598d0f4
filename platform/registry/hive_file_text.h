#pragma once

#include <filesystem>
#include <string>

#include "platform/types/error.h"

// Reading a file in a hive's place (the hive or its good copy) whole, refusing unread what
// cannot be a hive. Stateless; any thread.
namespace Platform::Registry::detail {

// The bytes of the file, or why there are none.
struct FileText {
    Error error = Error::Success;  // FileNotFound for a missing file
    std::string refusal;           // what is wrong with the file ("is a directory"), otherwise
    bool tooLarge = false;         // larger than kMaxHiveBytes (error InvalidData): not read
    bool looseMode = false;        // others than its owner may read or write it
    std::string text;
};

// A directory, anything but a regular file and a file larger than kMaxHiveBytes are refused
// before a byte is read; a file that grows past the bound while it is read is refused too.
FileText ReadFileText(const std::filesystem::path& path);

// Takes the group's and others' access away from a hive file, as earlier builds left it; best
// effort: a file of another owner stays as it is.
void Tighten(const std::filesystem::path& path);

}  // namespace Platform::Registry::detail
