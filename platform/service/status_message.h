#pragma once

#include <string>

#include "platform/service/service_manager.h"

namespace Platform::Service::detail {

// The sd_notify message that reports the status: newline-separated assignments.
std::string StatusMessage(const ServiceStatus& status);

}  // namespace Platform::Service::detail
