// The two HTTPS requests of the uploader: a file posted as multipart/form-data, and the
// parameters of the report sent in a GET.
#include "platform/types/text.h"
#include "upload/activitylogdbuploader.h"
#include "upload/request_text.h"
#include "upload/upload_log.h"
#include "utils/mapped_file.h"
#include "utils/paths.h"
#include "utils/trace_log.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr char kUserAgent[] = "TesraNetworkTrackingService";
constexpr std::int32_t kNoStatus = -1;

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The request to the URL's host with the target of its path and the query; nothing when the
// URL cannot be split.
std::optional<Platform::Http::Request> RequestFor(Platform::Http::Method method,
                                                  const std::wstring& url,
                                                  const std::string& query) {
    std::wstring host;
    std::wstring path;
    if (!CrackURL(url, host, path))
        return std::nullopt;
    Platform::Http::Request request;
    request.method = method;
    request.host = Platform::WideToUtf8Lossy(host);
    request.target = RequestTarget(path, query);
    request.userAgent = kUserAgent;
    return request;
}

}  // namespace

bool ActivityLogDBUploader::PostFileToDestination(const std::wstring& url, const std::wstring& path,
                                                  QueryParameters& parameters) {
    const std::string query = BuildQueryString(parameters);
    parameters.clear();
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
               L"PostFileToDestination Destination=%ls   File=%ls   QueryParams=%ls", url, path,
               Platform::Utf8ToWideLossy(query));
    if (url.empty())
        return false;
    auto request = RequestFor(Platform::Http::Method::Post, url, query);
    if (!request)
        return false;

    Utils::MappedFile file;
    file.Open(path, /*readOnly=*/true, /*openExisting=*/true, 0);
    if (file.Data() == nullptr)
        return false;
    const std::string partHeader = MultipartPartHeader(Utils::GetFileName(path));
    request->headers.push_back(kMultipartContentType);
    request->body = {{Bytes(partHeader)},
                     {{file.Data(), file.ViewSize()}, /*releaseSentPages=*/true},
                     {Bytes(kMultipartClosing)}};

    const Platform::Http::Response response = client_->Send(*request, &StopEvent());
    if (!response.status)
        return false;
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
               L"PostFileToDestination Complete Webserver response = %ld", *response.status);
    return *response.status == 200;
}

std::int32_t ActivityLogDBUploader::SendInfoToDestination(const std::wstring& url,
                                                          QueryParameters& parameters) {
    const std::string query = BuildQueryString(parameters);
    parameters.clear();
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
               L"SendInfoToDestination Destination=%ls   QueryParams=%ls", url,
               Platform::Utf8ToWideLossy(query));
    if (url.empty())
        return kNoStatus;
    const auto request = RequestFor(Platform::Http::Method::Get, url, query);
    if (!request)
        return kNoStatus;
    const Platform::Http::Response response = client_->Send(*request, &StopEvent());
    if (!response.status)
        return kNoStatus;
    TRACE_LINE(Utils::kTraceLevelVerbose, kUploaderTraceSource,
               L"SendInfoToDestination Complete Webserver response = %ld", *response.status);
    return *response.status;
}

}  // namespace NorvakNetworkTrackingService
