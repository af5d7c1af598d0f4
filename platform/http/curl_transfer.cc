#include "platform/http/curl_transfer.h"

#include <algorithm>
#include <cstdint>

#include "platform/http/curl_handles.h"

namespace Platform::Http {
namespace {

// Longest single wait; libcurl shortens it to its own next time-out.
constexpr int kPollMilliseconds = 1000;

// Keeps the easy handle attached to the multi handle for as long as it lives.
class Attachment {
  public:
    Attachment(CURLM* multi, CURL* handle) : multi_(multi), handle_(handle) {}
    ~Attachment() { curl_multi_remove_handle(multi_, handle_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

  private:
    CURLM* multi_;
    CURL* handle_;
};

TransferOutcome MultiFailure(CURLMcode code) {
    return {.end = TransferOutcome::End::MultiFailed, .multiResult = code};
}

// The result libcurl reported for the finished handle.
TransferOutcome FinishedOutcome(CURLM* multi, CURL* handle) {
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            return {.end = TransferOutcome::End::Finished, .result = message->data.result};
    }
    return MultiFailure(CURLM_INTERNAL_ERROR);
}

// Watches the bytes a transfer moves and tells when it has moved none for too long. libcurl's
// own low-speed check averages over several seconds, so it fires late.
class StallWatch {
  public:
    using Clock = std::chrono::steady_clock;

    StallWatch(CURL* handle, std::chrono::milliseconds timeout)
        : handle_(handle), timeout_(timeout), lastProgress_(Clock::now()) {}

    // True once the connection is up and no byte has moved for the time-out.
    bool Stalled() {
        const Clock::time_point now = Clock::now();
        const curl_off_t moved = BytesMoved();
        if (!Connected() || moved != lastMoved_) {
            lastMoved_ = moved;
            lastProgress_ = now;
            return false;
        }
        return now - lastProgress_ >= timeout_;
    }

    // How long a wait may last before the watch must look again.
    int WaitMilliseconds(int longest) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            lastProgress_ + timeout_ - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, longest));
    }

  private:
    bool Connected() const {
        curl_off_t connected = 0;
        return curl_easy_getinfo(handle_, CURLINFO_APPCONNECT_TIME_T, &connected) == CURLE_OK &&
               connected > 0;
    }
    curl_off_t BytesMoved() const {
        curl_off_t sent = 0;
        curl_off_t received = 0;
        long headerBytes = 0;
        curl_easy_getinfo(handle_, CURLINFO_SIZE_UPLOAD_T, &sent);
        curl_easy_getinfo(handle_, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(handle_, CURLINFO_HEADER_SIZE, &headerBytes);
        return sent + received + headerBytes;
    }

    CURL* handle_;
    const std::chrono::milliseconds timeout_;
    Clock::time_point lastProgress_;
    curl_off_t lastMoved_ = -1;
};

}  // namespace

TransferOutcome RunTransfer(CURL* handle, const Platform::Event* abort,
                            std::chrono::milliseconds stallTimeout) {
    const TransferOutcome aborted{.end = TransferOutcome::End::Aborted};
    const bool abortable = abort != nullptr && abort->Valid();
    if (abortable && abort->IsSet())
        return aborted;
    MultiHandle multi(curl_multi_init());
    if (!multi)
        return MultiFailure(CURLM_OUT_OF_MEMORY);
    if (CURLMcode code = curl_multi_add_handle(multi.get(), handle))
        return MultiFailure(code);
    const Attachment attachment(multi.get(), handle);
    StallWatch stall(handle, stallTimeout);
    for (;;) {
        int running = 0;
        if (CURLMcode code = curl_multi_perform(multi.get(), &running))
            return MultiFailure(code);
        if (running == 0)
            return FinishedOutcome(multi.get(), handle);
        if (stall.Stalled())
            return {.end = TransferOutcome::End::Stalled};
        curl_waitfd abortWait{
            .fd = abortable ? abort->Descriptor() : -1, .events = CURL_WAIT_POLLIN, .revents = 0};
        if (CURLMcode code =
                curl_multi_poll(multi.get(), abortable ? &abortWait : nullptr, abortable ? 1 : 0,
                                stall.WaitMilliseconds(kPollMilliseconds), nullptr))
            return MultiFailure(code);
        if (abortWait.revents != 0)
            return aborted;
    }
}

}  // namespace Platform::Http
