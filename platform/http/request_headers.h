#pragma once

#include "platform/http/curl_handles.h"
#include "platform/http/http_client.h"

namespace Platform::Http {

// The header list of a transfer: the request's own header lines, then an empty line for each
// header libcurl would otherwise add of its own accord (Accept, Expect, and a POST's
// Content-Type), which removes it. Null when memory ran out.
HeaderList RequestHeaders(const Request& request);

}  // namespace Platform::Http
