#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace TestSupport {

// Test-name suffix of a stop signal parameter: Ctrl-C, a stop from outside, a closed terminal.
inline std::string StopSignalName(const testing::TestParamInfo<int>& info) {
    switch (info.param) {
        case SIGINT:
            return "Interrupt";
        case SIGTERM:
            return "Terminate";
        case SIGHUP:
            return "HangUp";
        default:
            return "Signal" + std::to_string(info.param);
    }
}

}  // namespace TestSupport
