/*
 * Parses the request line and then the headers one by one into a RequestHead, acting on the few
 * names the server needs and passing over the others. The first malformed line ends parsing with
 * 400 and whatever was filled in by then. A head that parses but names a Transfer-Encoding is
 * refused with 411, so 400 takes precedence.
 */
#include "tools/collection_server/request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace CollectionServer {
namespace {

constexpr int kBadRequest = 400;
constexpr int kLengthRequired = 411;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The size test keeps std::equal inside b, and the casts are needed because tolower is
    // undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> ParseLength(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit 64 bits: "12a", "-1", an empty value and an overflow
    // all give nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The boundary parameter of a multipart/form-data content type, empty for any other type.
std::string MultipartBoundary(std::string_view contentType) {
    const auto semicolon = contentType.find(';');
    // Parameters after the type are cut off before comparing; a bare type without ';' cannot carry
    // a boundary and gives an empty one.
    if (!EqualsIgnoringCase(Trim(contentType.substr(0, semicolon)), "multipart/form-data") ||
        semicolon == std::string_view::npos)
        return {};
    std::string_view parameters = contentType.substr(semicolon + 1);
    while (!parameters.empty()) {
        const auto end = parameters.find(';');
        const std::string_view parameter = Trim(parameters.substr(0, end));
        parameters =
            end == std::string_view::npos ? std::string_view{} : parameters.substr(end + 1);
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            !EqualsIgnoringCase(Trim(parameter.substr(0, equals)), "boundary"))
            continue;
        std::string_view value = Trim(parameter.substr(equals + 1));
        // Removes one pair of surrounding quotes, so "ab" in quotes and plain ab give the same
        // boundary; the size test keeps a lone quote from matching as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

bool ParseRequestLine(std::string_view line, RequestHead& head) {
    const auto firstSpace = line.find(' ');
    const auto lastSpace = line.rfind(' ');
    // Equal positions mean a single space, so the method, target or version is absent; a space at
    // 0 means an empty method.
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace || firstSpace == 0)
        return false;
    const std::string_view version = line.substr(lastSpace + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return false;
    head.method = line.substr(0, firstSpace);
    head.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    // The target lies between the first and last space, so another space inside it means the line
    // had more than three fields. Method and target are already set here and stay in the refused
    // head.
    if (head.target.empty() || head.target.find(' ') != std::string::npos)
        return false;
    // "/a?x=1?y" gives path "/a" and query "x=1?y". Without a '?' the path is the whole target.
    const auto question = head.target.find('?');
    head.path = head.target.substr(0, question);
    if (question != std::string::npos)
        head.query = head.target.substr(question + 1);
    return true;
}

}  // namespace

ParsedHead ParseRequestHead(std::string_view text) {
    RequestHead head;
    auto lineEnd = text.find("\r\n");
    if (!ParseRequestLine(text.substr(0, lineEnd), head))
        return {std::move(head), kBadRequest};
    std::optional<std::uint64_t> contentLength;
    // lineEnd is the CRLF before the next header. The last header has no CRLF after it, so find
    // gives npos, substr runs to the end of the text, and the loop stops after that line.
    while (lineEnd != std::string_view::npos) {
        const auto start = lineEnd + 2;
        lineEnd = text.find("\r\n", start);
        const std::string_view line = text.substr(start, lineEnd - start);
        const auto colon = line.find(':');
        // An empty line has no colon either, so text that still ends in a CRLF is refused.
        if (colon == std::string_view::npos || colon == 0)
            return {std::move(head), kBadRequest};
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (EqualsIgnoringCase(name, "Content-Length")) {
            const auto length = ParseLength(value);
            // Repeated lengths are accepted only when they agree: 5 and 5 pass, 5 and 6 would
            // leave the end of the body ambiguous.
            if (!length || (contentLength && *contentLength != *length))
                return {std::move(head), kBadRequest};
            contentLength = length;
        } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
            // The value is not looked at; the header's presence alone leads to 411.
            head.chunked = true;
        } else if (EqualsIgnoringCase(name, "Expect")) {
            head.expectsContinue = EqualsIgnoringCase(value, "100-continue");
        } else if (EqualsIgnoringCase(name, "Content-Type")) {
            head.boundary = MultipartBoundary(value);
        }
    }
    // Copied only once every line has parsed, so a head refused with 400 keeps a length of 0. A
    // request without the header counts as having no body.
    head.contentLength = contentLength.value_or(0);
    const int refusal = head.chunked ? kLengthRequired : 0;
    return {std::move(head), refusal};
}

}  // namespace CollectionServer
