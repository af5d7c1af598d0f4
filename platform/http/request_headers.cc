/*
 * Builds the header list for libcurl, the request's own lines first and the suppressing ones after
 * them. Append keeps the growing list in a single owner, so a failure at any line frees what was
 * built. Success never yields null, as the list then holds an Accept line of one kind or the
 * other.
 */
#include "platform/http/request_headers.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Http {
namespace {

bool HasHeader(const Request& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(), [name](const auto& line) {
        // The length test comes first because it keeps the index and the comparison inside the
        // line. The colon must follow directly, so "Accept-Language: en" does not count as Accept.
        return line.size() > name.size() && line[name.size()] == ':' &&
               std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    });
}

// Appends a line; false (and the list freed) when memory ran out.
bool Append(HeaderList& list, const std::string& line) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) {
        list.reset();
        return false;
    }
    // curl_slist_append returns the head, which is the old pointer unless the list was empty;
    // reset without this release would free the list just extended.
    list.release();
    list.reset(extended);
    return true;
}

}  // namespace

HeaderList RequestHeaders(const Request& request) {
    HeaderList list;
    for (const std::string& line : request.headers) {
        if (!Append(list, line))
            return list;
    }
    std::vector<std::string_view> suppressed = {"Accept", "Expect"};
    if (request.method == Method::Post)
        suppressed.push_back("Content-Type");
    for (std::string_view name : suppressed) {
        if (!HasHeader(request, name) && !Append(list, std::string(name) + ":"))
            return list;
    }
    return list;
}

}  // namespace Platform::Http
