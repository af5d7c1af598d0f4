/*
 * Decides whether a request can go out verbatim and builds the URL that carries its host and port.
 * RequestProblem runs its checks in turn and returns the text of the first that fails, so a
 * request with several faults reports one. It shares its IPv6 test with ServerUrl, so the
 * characters allowed in a host and the brackets put around it follow the same rule.
 */
#include "platform/http/request_check.h"

#include <algorithm>
#include <string_view>

namespace Platform::Http {
namespace {

bool IsIpv6Address(std::string_view host) {
    // DNS names and IPv4 addresses hold no colon, so one colon selects the IPv6 rules:
    // "example.com:8080" is judged as IPv6 and refused at its 'x'.
    return host.find(':') != std::string_view::npos;
}

bool IsHostCharacter(char c, bool ipv6) {
    const bool digit = c >= '0' && c <= '9';
    // The dot admits IPv6 addresses that end in dotted IPv4 form; a zone suffix is refused for its
    // '%'.
    if (ipv6)
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    return digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
           c == '_';
}

bool IsControl(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// Characters of a header name (an HTTP token).
bool IsTokenCharacter(char c) {
    if (IsControl(c) || static_cast<unsigned char>(c) >= 0x80)
        return false;
    return std::string_view("\"(),/:;<=>?@[\\]{} ").find(c) == std::string_view::npos;
}

// A header value may hold spaces and tabs, never another control character.
bool IsFieldValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return IsControl(c) && c != '\t'; });
}

bool IsHeaderLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    // An empty name has to be refused here, since all_of below is true for an empty range.
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    const std::string_view name = line.substr(0, colon);
    return std::all_of(name.begin(), name.end(), IsTokenCharacter) &&
           IsFieldValue(line.substr(colon + 1));
}

bool IsTarget(std::string_view target) {
    return target.starts_with('/') && std::none_of(target.begin(), target.end(),
                                                   [](char c) { return c == ' ' || IsControl(c); });
}

}  // namespace

std::string RequestProblem(const Request& request) {
    const bool ipv6 = IsIpv6Address(request.host);
    if (request.host.empty() || !std::all_of(request.host.begin(), request.host.end(),
                                             [ipv6](char c) { return IsHostCharacter(c, ipv6); }))
        return "host name not valid";
    if (!IsTarget(request.target))
        return "request target not valid (must start with / and hold no space or control "
               "character)";
    if (!IsFieldValue(request.userAgent))
        return "user agent holds a control character";
    for (const std::string& header : request.headers) {
        if (!IsHeaderLine(header))
            return "header line not valid: must be \"Name: value\" without control characters";
    }
    if (request.method == Method::Get && !request.body.empty())
        return "a GET request has no body";
    return {};
}

std::string ServerUrl(const std::string& host) {
    const std::string name = IsIpv6Address(host) ? "[" + host + "]" : host;
    return "https://" + name + ":443/";
}

}  // namespace Platform::Http
