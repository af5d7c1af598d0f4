#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/http_client.h"

// An HTTP client that answers from a function of the test's and keeps what it was sent, so the
// uploader's cycle can be driven through any sequence of answers. Thread-safe.
namespace UploadTest {

struct SentRequest {
    Platform::Http::Method method = Platform::Http::Method::Get;
    std::string host;
    std::string target;
    std::vector<std::string> headers;
    std::uint64_t bodySize = 0;
    std::string body;      // the pieces joined, for bodies up to 16 MiB
    std::string fileName;  // the part header's file name, for posted files

    std::string Path() const { return target.substr(0, target.find('?')); }
};

inline Platform::Http::Response Status(std::int32_t status) {
    Platform::Http::Response response;
    response.status = status;
    return response;
}
inline Platform::Http::Response NoStatus() {
    Platform::Http::Response response;
    response.error = "no answer";
    return response;
}

class FakeHttpClient : public Platform::Http::Client {
  public:
    using Answer =
        std::function<Platform::Http::Response(const SentRequest&, const Platform::Event* abort)>;

    // Every request gets the answer's result; 200 until one is set.
    void SetAnswer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    // POSTs get the status (or none), the report GET 200.
    void AnswerPosts(std::optional<std::int32_t> status) {
        SetAnswer([status](const SentRequest& request, const Platform::Event*) {
            if (request.method == Platform::Http::Method::Get)
                return Status(200);
            return status ? Status(*status) : NoStatus();
        });
    }

    Platform::Http::Response Send(const Platform::Http::Request& request,
                                  const Platform::Event* abort) override {
        SentRequest sent;
        sent.method = request.method;
        sent.host = request.host;
        sent.target = request.target;
        sent.headers = request.headers;
        for (const auto& piece : request.body)
            sent.bodySize += piece.bytes.size();
        if (sent.bodySize <= kKeptBodyLimit) {
            for (const auto& piece : request.body)
                sent.body.append(reinterpret_cast<const char*>(piece.bytes.data()),
                                 piece.bytes.size());
        }
        if (!request.body.empty()) {
            const auto& header = request.body.front().bytes;
            const std::string text(reinterpret_cast<const char*>(header.data()), header.size());
            const auto start = text.find("filename=\"");
            if (start != std::string::npos)
                sent.fileName = text.substr(start + 10, text.find('"', start + 10) - start - 10);
        }
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(sent);
            answer = answer_;
        }
        return answer ? answer(sent, abort) : Status(200);
    }

    std::vector<SentRequest> Requests() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> PostedFileNames() const {
        std::vector<std::string> names;
        for (const auto& request : Requests()) {
            if (request.method == Platform::Http::Method::Post)
                names.push_back(request.fileName);
        }
        return names;
    }
    std::vector<SentRequest> Reports() const {
        std::vector<SentRequest> reports;
        for (const auto& request : Requests()) {
            if (request.method == Platform::Http::Method::Get)
                reports.push_back(request);
        }
        return reports;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

  private:
    static constexpr std::uint64_t kKeptBodyLimit = 16u << 20;

    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<SentRequest> sent_;
};

}  // namespace UploadTest
