// A log file made anew is durable before anyone writes into it: after a power cut the name holds
// the new file, never the old one, whose events the consumer would read again under the new
// instance's position.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/trace/log_file.h"
#include "tests/support/power_cut_file_system.h"
#include "tests/support/temp_root.h"

namespace {

using Platform::Error;
using namespace Platform::Trace;

LogFileSettings Settings(std::uint64_t instance) {
    LogFileSettings settings;
    settings.sessionInstance = instance;
    settings.sessionName = L"PowerCut_Session";
    settings.blockSizeBytes = 4096;
    settings.maximumFileSizeBytes = 4 * 4096 + 4096;
    return settings;
}

TEST(LogFilePowerCut, AFileMadeAnewKeepsItsNewHeaderThroughACut) {
    TestSupport::TempMachineRoot root;
    const std::filesystem::path file = root.Path() / "Session_ActivityLog.etl";
    ASSERT_EQ(CreateLogFile(file.wstring(), Settings(1)), Error::Success);

    TestSupport::PowerCutFileSystem disk(root.Path());
    ASSERT_EQ(CreateLogFile(file.wstring(), Settings(2)), Error::Success);
    disk.PowerCut();

    std::uint64_t instance = 0;
    ASSERT_EQ(ContinueLogFile(file.wstring(), Settings(0), instance), Error::Success);
    EXPECT_EQ(instance, 2u) << "the file made before the cut was lost with it";
}

}  // namespace
