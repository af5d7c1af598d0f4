#pragma once

#include <curl/curl.h>

#include "platform/sync/event.h"

namespace Platform::Http {

// How a transfer ended: run to its end by libcurl (result), cut short by the abort event, or
// never run because libcurl's multi interface failed (multiResult).
struct TransferOutcome {
    enum class End { Finished, Aborted, MultiFailed };
    End end = End::Finished;
    CURLcode result = CURLE_OK;
    CURLMcode multiResult = CURLM_OK;
};

// Runs the configured handle's transfer on a multi handle of its own, waiting on its sockets and
// the abort event (null for none) together, so a set event ends any phase of the transfer at
// once. An event already set sends nothing. The handle is detached again before returning.
// Threads: blocks the caller for the whole transfer.
TransferOutcome RunTransfer(CURL* handle, const Platform::Event* abort);

}  // namespace Platform::Http
