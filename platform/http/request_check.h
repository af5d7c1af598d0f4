#pragma once

#include <string>

#include "platform/http/http_client.h"

namespace Platform::Http {

// What makes the request unfit to send, empty when nothing does. The host, target, user agent
// and header lines go out verbatim, so each is checked to keep to its own part of the request:
// a host that is not a plain DNS name or address (it would change the URL's meaning), a target
// with a space or control character, a header or user agent with a control character (a line
// break would start a header or request of its own) is refused, and so is a GET with a body.
std::string RequestProblem(const Request& request);

// The URL that names the host's port 443: "https://host:443/", brackets around an IPv6
// address. The host must have passed RequestProblem.
std::string ServerUrl(const std::string& host);

}  // namespace Platform::Http
