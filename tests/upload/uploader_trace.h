#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace/session.h"
#include "tests/support/service_trace.h"
#include "utils/etw_provider_helper.h"

namespace UploadTest {

// The service's trace provider registered in the test's process and a session of the test's own
// taking its lines at the verbose level into a log file, from Start until Stop; Messages reads
// back the uploader's lines. Threads: the test's thread.
class UploaderTrace {
  public:
    explicit UploaderTrace(std::filesystem::path logFile) : logFile_(std::move(logFile)) {}

    testing::AssertionResult Start() {
        if (!helper_.Register())
            return testing::AssertionFailure() << "the provider did not register";
        return TestSupport::StartServiceTraceSession(kSession, logFile_.wstring(), 6);
    }
    void Stop() {
        Platform::Trace::StopSession(kSession);
        EXPECT_TRUE(TestSupport::AwaitServiceTraceLevel(0));
        helper_.UnRegister();
    }

    // The messages of the uploader's lines so far, without their source prefix.
    std::vector<std::wstring> Messages() const {
        static constexpr std::wstring_view kComponent = L" : Norvak Network Tracking Service - ";
        std::vector<std::wstring> messages;
        for (const auto& line : TestSupport::ReadServiceTraceLines(logFile_.wstring())) {
            const auto at = line.text.find(kComponent);
            if (line.text.rfind(L"activitylogdbuploader(", 0) == 0 && at != std::wstring::npos)
                messages.push_back(line.text.substr(at + kComponent.size()));
        }
        return messages;
    }

  private:
    static constexpr wchar_t kSession[] = L"UploaderTraceTest";

    std::filesystem::path logFile_;
    Utils::ETWProviderHelper helper_{Utils::traceProvider};
};

}  // namespace UploadTest
