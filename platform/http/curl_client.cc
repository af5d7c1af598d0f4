#include <curl/curl.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/body_stream.h"
#include "platform/http/curl_handles.h"
#include "platform/http/curl_transfer.h"
#include "platform/http/extra_certificates.h"
#include "platform/http/http_client.h"
#include "platform/http/request_check.h"
#include "platform/http/request_headers.h"
#include "platform/http/status_line.h"

namespace Platform::Http {
namespace {

// Bytes libcurl takes from the body per read: far fewer read calls and TLS writes per upload
// than with libcurl's 64 KiB default.
constexpr long kUploadBufferSize = 1024 * 1024;

// What one transfer's callbacks share: the body going out and the status coming back.
struct TransferState {
    explicit TransferState(const Request& request) : body(request.body) {}
    BodyStream body;
    StatusLineReader statusReader;
    std::optional<std::int32_t> status;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* state) {
    return static_cast<TransferState*>(state)->body.Read(reinterpret_cast<std::uint8_t*>(buffer),
                                                         size * count);
}

// Ends the transfer as soon as the final status line is in: the rest of the answer is not needed.
std::size_t ReadHeader(char* buffer, std::size_t size, std::size_t count, void* state) {
    auto& transfer = *static_cast<TransferState*>(state);
    transfer.status = transfer.statusReader.Take({buffer, size * count});
    return transfer.status ? 0 : size * count;
}

// An answer's body only arrives when its status line could not be read; it is not kept.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Sets options in order, keeping the first failure.
class Options {
  public:
    explicit Options(CURL* handle) : handle_(handle) {}

    template <typename Value>
    void Set(CURLoption option, Value value) {
        if (result_ == CURLE_OK)
            result_ = curl_easy_setopt(handle_, option, value);
    }
    void Add(CURLcode result) {
        if (result_ == CURLE_OK)
            result_ = result;
    }
    CURLcode Result() const { return result_; }

  private:
    CURL* handle_;
    CURLcode result_ = CURLE_OK;
};

// What a transfer needs beyond the easy handle itself, kept alive for its whole run.
struct TransferLists {
    HeaderList headers;
    HeaderList connectTo;
};

Response Failure(std::string error) {
    Response response;
    response.error = std::move(error);
    return response;
}

// The response of every way a transfer can end; the one place its errors are worded.
Response ResponseOf(const TransferOutcome& outcome, const TransferState& state) {
    switch (outcome.end) {
        case TransferOutcome::End::Aborted: {
            Response response = Failure("aborted");
            response.aborted = true;
            return response;
        }
        case TransferOutcome::End::Stalled:
            return Failure("no progress for the stall time-out");
        case TransferOutcome::End::MultiFailed:
            return Failure(curl_multi_strerror(outcome.multiResult));
        case TransferOutcome::End::Finished:
            break;
    }
    if (state.status) {
        Response response;
        response.status = state.status;
        return response;
    }
    if (outcome.result == CURLE_OK)
        return Failure("the answer had no status line");
    std::string error = curl_easy_strerror(outcome.result);
    if (state.errorBuffer[0] != '\0')
        error += std::string(": ") + state.errorBuffer;
    return Failure(std::move(error));
}

class CurlClient final : public Client {
  public:
    explicit CurlClient(ClientSettings settings) : settings_(std::move(settings)) {}

    Response Send(const Request& request, const Platform::Event* abort) override {
        if (std::string problem = RequestProblem(request); !problem.empty())
            return Failure("request not sent: " + problem);
        const EasyHandle handle(curl_easy_init());
        if (!handle)
            return Failure("could not create a transfer handle");
        TransferState state(request);
        TransferLists lists;
        if (CURLcode result = Configure(handle.get(), request, state, lists))
            return ResponseOf({.result = result}, state);
        return ResponseOf(RunTransfer(handle.get(), abort, settings_.stallTimeout), state);
    }

  private:
    CURLcode Configure(CURL* handle, const Request& request, TransferState& state,
                       TransferLists& lists) const {
        Options options(handle);
        options.Set(CURLOPT_ERRORBUFFER, state.errorBuffer);
        options.Set(CURLOPT_NOSIGNAL, 1L);
        options.Set(CURLOPT_PROTOCOLS_STR, "https");
        options.Set(CURLOPT_URL, ServerUrl(request.host).c_str());
        // The target goes out byte for byte: no normalisation of dot segments, no re-encoding.
        options.Set(CURLOPT_REQUEST_TARGET, request.target.c_str());
        options.Set(CURLOPT_PATH_AS_IS, 1L);
        options.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        options.Set(CURLOPT_FOLLOWLOCATION, 0L);
        options.Set(CURLOPT_FORBID_REUSE, 1L);
        options.Set(CURLOPT_FRESH_CONNECT, 1L);
        // No proxy, whatever the environment says.
        options.Set(CURLOPT_PROXY, "");
        options.Set(CURLOPT_NOPROXY, "*");
        if (!settings_.connectTo.empty()) {
            lists.connectTo.reset(curl_slist_append(nullptr, settings_.connectTo.c_str()));
            options.Add(lists.connectTo ? CURLE_OK : CURLE_OUT_OF_MEMORY);
            options.Set(CURLOPT_CONNECT_TO, lists.connectTo.get());
        }
        lists.headers = RequestHeaders(request);
        options.Add(lists.headers ? CURLE_OK : CURLE_OUT_OF_MEMORY);
        options.Set(CURLOPT_HTTPHEADER, lists.headers.get());
        if (!request.userAgent.empty())
            options.Set(CURLOPT_USERAGENT, request.userAgent.c_str());

        options.Set(CURLOPT_SSL_VERIFYPEER, 1L);
        options.Set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings_.caFile.empty())
            options.Add(TrustExtraCertificates(handle, settings_.caFile));

        options.Set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connectTimeout.count()));

        options.Set(CURLOPT_HEADERFUNCTION, &ReadHeader);
        options.Set(CURLOPT_HEADERDATA, static_cast<void*>(&state));
        options.Set(CURLOPT_WRITEFUNCTION, &DiscardBody);
        if (request.method == Method::Post) {
            if (state.body.TotalSize() >
                static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))
                return CURLE_FILESIZE_EXCEEDED;
            options.Set(CURLOPT_POST, 1L);
            options.Set(CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(state.body.TotalSize()));
            options.Set(CURLOPT_READFUNCTION, &ReadBody);
            options.Set(CURLOPT_READDATA, static_cast<void*>(&state));
            options.Set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
        } else {
            options.Set(CURLOPT_HTTPGET, 1L);
        }
        return options.Result();
    }

    ClientSettings settings_;
};

}  // namespace

std::unique_ptr<Client> MakeClient(ClientSettings settings) {
    return std::make_unique<CurlClient>(std::move(settings));
}

bool InitializeHttpLibrary() {
    static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialized;
}

}  // namespace Platform::Http
