#pragma once

#include <atomic>
#include <cstddef>

#include "platform/http/http_client.h"

namespace Bench {

// An HTTP client that answers no request and counts them, for benchmarks of the uploader's
// steps that must send nothing (or whose sending is not what they measure). Any thread.
class RefusingClient : public Platform::Http::Client {
  public:
    Platform::Http::Response Send(const Platform::Http::Request&, const Platform::Event*) override {
        ++requests_;
        Platform::Http::Response response;
        response.error = "refused by the benchmark";
        return response;
    }

    std::size_t Requests() const { return requests_; }

  private:
    std::atomic<std::size_t> requests_{0};
};

}  // namespace Bench
