#include "utils/string_helpers.h"

#include <algorithm>

namespace Utils {

bool ReplaceAll(std::string& text, std::string_view searched, std::string_view replacement) {
    if (searched.empty())
        return false;
    const std::size_t maxReplacements = text.size();
    std::size_t replacements = 0;
    // Text before the last replacement held no occurrence; only one that overlaps the
    // replacement can start there, so the search resumes that far back instead of at the start.
    std::size_t from = 0;
    while (replacements < maxReplacements) {
        const std::size_t found = text.find(searched, from);
        if (found == std::string::npos)
            break;
        text.replace(found, searched.size(), replacement);
        ++replacements;
        from = found - std::min(found, searched.size() - 1);
    }
    return replacements > 0;
}

std::vector<std::wstring> SplitPath(std::wstring_view path) {
    std::vector<std::wstring> pieces;
    while (!path.empty()) {
        const std::size_t separator = path.find_first_of(L"\\/");
        pieces.emplace_back(path.substr(0, separator));
        if (separator == std::wstring_view::npos)
            break;
        path.remove_prefix(separator + 1);
    }
    return pieces;
}

}  // namespace Utils
