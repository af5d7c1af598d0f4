#include "upload/request_text.h"

#include "platform/types/text.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr std::size_t kPartHeaderLimit = 2047;  // bytes of the header's 2048-byte buffer

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A character that may stand in a URL as the service sends it on a request line.
bool IsUrlCharacter(wchar_t c) {
    return c > L' ' && c < 0x7F;
}

bool IsDigits(std::wstring_view text) {
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
    }
    return true;
}

bool HasScheme(std::wstring_view url, std::wstring_view scheme) {
    return url.size() >= scheme.size() &&
           Platform::EqualsIgnoreCase(url.substr(0, scheme.size()), scheme);
}

}  // namespace

bool CrackURL(const std::wstring& url, std::wstring& hostName, std::wstring& urlPath) {
    if (url.empty())
        return false;
    for (const wchar_t c : url) {
        if (!IsUrlCharacter(c))
            return false;
    }
    std::wstring_view rest(url);
    if (HasScheme(rest, L"https://")) {
        rest.remove_prefix(8);
    } else if (HasScheme(rest, L"http://")) {
        rest.remove_prefix(7);
    } else {
        return false;
    }

    const std::size_t authorityEnd = rest.find_first_of(L"/?#");
    std::wstring_view authority = rest.substr(0, authorityEnd);
    std::wstring_view path =
        authorityEnd == std::wstring_view::npos ? std::wstring_view() : rest.substr(authorityEnd);
    if (const std::size_t at = authority.rfind(L'@'); at != std::wstring_view::npos)
        authority.remove_prefix(at + 1);

    std::wstring_view host;
    std::wstring_view port;
    if (!authority.empty() && authority.front() == L'[') {
        const std::size_t close = authority.find(L']');
        if (close == std::wstring_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        const std::wstring_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != L':')
            return false;
        port = after.empty() ? after : after.substr(1);
    } else {
        const std::size_t colon = authority.find(L':');
        host = authority.substr(0, colon);
        port = colon == std::wstring_view::npos ? std::wstring_view() : authority.substr(colon + 1);
    }
    if (host.empty() || !IsDigits(port))
        return false;
    // A fragment names a place within the answer and never goes to the server.
    path = path.substr(0, path.find(L'#'));

    hostName.assign(host);
    urlPath.assign(path);
    return true;
}

std::string PercentEncode(std::wstring_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const std::string bytes = Platform::WideToUtf8Lossy(text);
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (IsUnreserved(c)) {
            encoded.push_back(byte);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHexDigits[c >> 4]);
            encoded.push_back(kHexDigits[c & 0x0F]);
        }
    }
    return encoded;
}

std::string BuildQueryString(const std::vector<std::pair<std::wstring, std::wstring>>& parameters) {
    std::string query;
    for (const auto& [name, value] : parameters) {
        if (!query.empty())
            query.push_back('&');
        query += PercentEncode(name);
        query.push_back('=');
        query += PercentEncode(value);
    }
    return query;
}

std::string RequestTarget(const std::wstring& urlPath, const std::string& queryString) {
    std::string target = Platform::WideToUtf8Lossy(urlPath);
    if (target.empty() || target.front() != '/')
        target.insert(target.begin(), '/');
    target.push_back('?');
    target += queryString;
    return target;
}

std::string MultipartPartHeader(const std::wstring& fileName) {
    std::string header = "--";
    header += kMultipartBoundary;
    header += "\r\nContent-Disposition: form-data; name=\"fileToUpload\"; filename=\"";
    header += Platform::WideToUtf8Lossy(fileName);
    header += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    if (header.size() > kPartHeaderLimit)
        header.resize(kPartHeaderLimit);
    return header;
}

}  // namespace NorvakNetworkTrackingService
