#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text helpers of the exports and the path walk. Stateless; any thread.
namespace Utils {

// Replaces the first occurrence of searched by replacement, again and again from the start of
// the text, until none is left or as many replacements were made as the text had characters at
// the start. True when at least one replacement was made. An empty searched text replaces
// nothing.
bool ReplaceAll(std::string& text, std::string_view searched, std::string_view replacement);

// The pieces between separators, in order; a backslash and a slash both separate. Consecutive
// separators give an empty piece, a leading one an empty first piece; a trailing separator gives
// no empty last piece, and empty text no pieces. "C:\a\\b\" gives "C:", "a", "", "b".
std::vector<std::wstring> SplitPath(std::wstring_view path);

}  // namespace Utils
