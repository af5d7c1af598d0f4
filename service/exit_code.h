#pragma once

#include <cstdint>

namespace NorvakNetworkTrackingService {

// A status number as a process exit status, which keeps only 8 bits: 0 stays 0, numbers up to
// 255 stay as they are, larger ones become 1 so that a failure never reads as success.
constexpr int ToExitCode(std::uint32_t status) {
    if (status == 0)
        return 0;
    return status <= 255 ? static_cast<int>(status) : 1;
}

}  // namespace NorvakNetworkTrackingService
