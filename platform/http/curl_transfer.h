#pragma once

#include <curl/curl.h>

#include <chrono>

#include "platform/sync/event.h"

namespace Platform::Http {

// How a transfer ended: run to its end by libcurl (result), cut short by the abort event, given
// up because it made no progress for the stall time-out, or never run because libcurl's multi
// interface failed (multiResult).
struct TransferOutcome {
    enum class End { Finished, Aborted, Stalled, MultiFailed };
    End end = End::Finished;
    CURLcode result = CURLE_OK;
    CURLMcode multiResult = CURLM_OK;
};

// Runs the configured handle's transfer on a multi handle of its own, waiting on its sockets and
// the abort event (null for none) together, so a set event ends any phase of the transfer at
// once. An event already set sends nothing. Once the connection is up (the connect time-out
// bounds everything before), a transfer that moves no byte in either direction for the stall
// time-out ends as Stalled. The handle is detached again before returning.
// Threads: blocks the caller for the whole transfer.
TransferOutcome RunTransfer(CURL* handle, const Platform::Event* abort,
                            std::chrono::milliseconds stallTimeout);

}  // namespace Platform::Http
