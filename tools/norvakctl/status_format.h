#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/norvakctl/status_report.h"

// The two forms norvakctl status prints a report in. Stateless; any thread.
namespace NorvakCtl {

// Lines for a person, one section after the other.
std::string FormatStatusText(const StatusReport& report);

// The same figures as one JSON object; a figure that could not be read is null.
nlohmann::json StatusJson(const StatusReport& report);

}  // namespace NorvakCtl
