#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The texts an upload request is made of: the URL split into host and path, the query string,
// the request target and the multipart framing of a posted file. Stateless; any thread.
namespace NorvakNetworkTrackingService {

// The fixed boundary of every posted file, whatever the file holds.
inline constexpr char kMultipartBoundary[] = "AaBbCc07x";
inline constexpr char kMultipartContentType[] =
    "Content-Type: multipart/form-data; boundary=AaBbCc07x";
// CR LF "--AaBbCc07x--" CR LF: 17 bytes after the file content.
inline constexpr std::string_view kMultipartClosing = "\r\n--AaBbCc07x--\r\n";

// Splits "http[s]://[user[:password]@]host[:port][path]" into the host (an IPv6 address
// without its brackets) and the path, which keeps a query written in the URL and drops a
// fragment. Scheme and port play no part in a transfer. False, leaving both out texts as they
// were, for an empty URL, another scheme, an empty host, a port that is not a number, or a URL
// holding a blank, a control character or a character outside ASCII (which could otherwise
// change the request line).
bool CrackURL(const std::wstring& url, std::wstring& hostName, std::wstring& urlPath);

// The UTF-8 bytes of the text with every byte except ASCII letters, digits, '-', '.', '_' and
// '~' written as '%' and two upper-case hexadecimal digits. Text that has no UTF-8 form has its
// invalid characters replaced by U+FFFD first.
std::string PercentEncode(std::wstring_view text);

// "name=value" pairs, each part percent-encoded, joined by '&'.
std::string BuildQueryString(const std::vector<std::pair<std::wstring, std::wstring>>& parameters);

// The URL path, '?', and the query string; "?" is written even for an empty query. A path that
// does not begin with '/' gets one, as a request target must.
std::string RequestTarget(const std::wstring& urlPath, const std::string& queryString);

// The part header of a posted file: boundary line, disposition line naming the field
// "fileToUpload" and the file name, the type line and the empty line; at most 2047 bytes.
std::string MultipartPartHeader(const std::wstring& fileName);

}  // namespace NorvakNetworkTrackingService
