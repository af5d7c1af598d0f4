#include "platform/http/curl_transfer.h"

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

}  // namespace

TransferOutcome RunTransfer(CURL* handle, const Platform::Event* abort) {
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
    for (;;) {
        int running = 0;
        if (CURLMcode code = curl_multi_perform(multi.get(), &running))
            return MultiFailure(code);
        if (running == 0)
            return FinishedOutcome(multi.get(), handle);
        curl_waitfd abortWait{
            .fd = abortable ? abort->Descriptor() : -1, .events = CURL_WAIT_POLLIN, .revents = 0};
        if (CURLMcode code = curl_multi_poll(multi.get(), abortable ? &abortWait : nullptr,
                                             abortable ? 1 : 0, kPollMilliseconds, nullptr))
            return MultiFailure(code);
        if (abortWait.revents != 0)
            return aborted;
    }
}

}  // namespace Platform::Http
