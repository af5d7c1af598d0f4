#pragma once

#include <string>

// Reading string values of a file's version resource (platform/version/version_resource.h).
// Stateless; any thread.
namespace Utils {

// The value of one string key (such as "ProductVersion") of the file's version resource. The
// language and code page come from the resource's translation table: each pair in table order
// until one holds the key, then, when none did and either there is no table or its first pair's
// language is not the user's default language, the pair (user's default language, 1200). Empty
// text when the file has no version resource, no table holds the key or its value is empty.
std::wstring GetFileVersionString(const std::wstring& path, const std::wstring& key);

// GetFileVersionString of the running executable with the key "ProductVersion".
std::wstring GetProductVersion();

}  // namespace Utils
