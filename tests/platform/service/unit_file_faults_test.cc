// Installing a unit when the disk fails a write or a sync of the file or of its directory: the
// create reports the failure, leaves no unit or temporary file, and the next create succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/service/service_manager.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Platform::Error;
using Platform::Service::Manager;
using Platform::Service::ServiceConfig;
using TestSupport::FileFaults;

ServiceConfig Service() {
    ServiceConfig config;
    config.name = L"Norvak Analytics Service";
    config.displayName = L"Norvak Analytics Service";
    config.imagePath = L"\"/opt/norvak/bin/norvaksvc\"";
    return config;
}

std::vector<std::string> Entries(const fs::path& directory) {
    std::vector<std::string> names;
    // Iteration order is unspecified, so a comparison with a fixed list holds only for one name at
    // most. The iterator throws if the directory does not exist, which is why a manager has to be
    // connected first.
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(UnitFileFaults, AFailedCreateInstallsNothingAndTheNextSucceeds) {
    struct Case {
        const char* name;
        FileFaults::Call call;
        // Counted from 1 within one kind of call. The file is synced before its directory, so
        // Fsync with 1 hits the file and with 2 the directory.
        int nth;
        int error;
        Error expected;
    };
    const Case cases[] = {
        {"write fails", FileFaults::Call::Write, 1, EIO, Error::WriteFault},
        {"write finds no space", FileFaults::Call::Write, 1, ENOSPC, Error::DiskFull},
        {"file sync fails", FileFaults::Call::Fsync, 1, EIO, Error::WriteFault},
        {"directory sync fails", FileFaults::Call::Fsync, 2, EIO, Error::WriteFault},
    };
    // Made before Connect, which creates the unit directory beneath it.
    const TestSupport::TempMachineRoot root;
    const fs::path unitDirectory = root.Path() / "etc/systemd/system";
    const auto manager = Manager::Connect();
    ASSERT_TRUE(manager);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block bounds the life of the fault, so the second Create below runs
            // without it.
            const auto faults = FileFaults::FailNth(c.call, c.nth, c.error);
            EXPECT_EQ(manager->Create(Service()), c.expected);
            // Equality shows that the fault was reached and that Create made no further call of
            // that kind afterwards.
            EXPECT_EQ(faults->Count(c.call), c.nth);
        }
        EXPECT_FALSE(manager->IsInstalled(Service().name));
        EXPECT_TRUE(Entries(unitDirectory).empty());

        ASSERT_EQ(manager->Create(Service()), Error::Success);
        EXPECT_EQ(Entries(unitDirectory),
                  std::vector<std::string>{"norvak-analytics-service.service"});
        // The cases share one root: a unit left here would make the next Create report
        // ServiceExists instead of the injected error.
        ASSERT_EQ(manager->Delete(Service().name), Error::Success);
    }
}

}  // namespace
