// Session descriptors when the disk fails a write, sync or rename: the descriptor readers see
// stays the one before, nothing is left beside it, and the next attempt succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/trace/session_name.h"
#include "platform/trace/session_record.h"
#include "platform/trace/session_store.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_root.h"

namespace Platform::Trace::detail {
namespace {

namespace fs = std::filesystem;
using TestSupport::FileFaults;

// Reads in binary so the bytes compare exactly with the encoded record. A file that cannot be
// opened yields an empty string, which then fails the comparison.
std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each call draws new random GUIDs, so two results differ even at the same level. Tests that
// compare against the stored bytes must therefore keep the very object they wrote.
SessionInfo SessionWith(std::uint8_t level) {
    SessionInfo session;
    session.name = L"Fault Session";
    session.handle = 0x1234;
    session.settings.sessionGuid = Guid::NewRandom();
    session.settings.logFilePath = L"/var/log/fault.etl";
    // Large enough that a write cut short by the faults is visible as a torn file.
    for (std::uint8_t i = 0; i < 200; ++i)
        session.providers.push_back({Guid::NewRandom(), level, i, 0});
    return session;
}

// Members are initialized in declaration order, so the temporary root exists before the directory
// path is computed, and it is destroyed last. Keep `root_` first.
class SessionStoreFaults : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(EnsureSessionsDirectory(directory_), Error::Success); }

    fs::path Descriptor() const { return directory_ / fileName_; }

    // The directory's entries besides its lock file: a temporary left behind shows here.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_)) {
            if (entry.path().filename() != ".lock")
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TestSupport::TempMachineRoot root_;
    fs::path directory_ = SessionsDirectory();
    std::string fileName_ = *SessionFileName(L"Fault Session");
};

struct Fault {
    FileFaults::Call call;
    int error;
    Error expected;
};

// Create and replace both run through this table. EIO and ENOSPC on the same call must come out as
// different errors, so the cause has to be carried up rather than flattened into one failure.
const Fault kFaults[] = {
    {FileFaults::Call::Write, EIO, Error::WriteFault},
    {FileFaults::Call::Write, ENOSPC, Error::DiskFull},
    {FileFaults::Call::Fsync, EIO, Error::WriteFault},
};

TEST_F(SessionStoreFaults, AFailedCreateLeavesNoDescriptorAndTheNextSucceeds) {
    const SessionInfo session = SessionWith(4);
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(static_cast<int>(fault.call));
        {
            // The inner block limits how long the fault object lives. The directory check and the
            // second create after it need working file calls.
            const auto faults = FileFaults::FailNth(fault.call, 1, fault.error);
            EXPECT_EQ(CreateSessionFile(directory_, fileName_, session, {}), fault.expected);
        }
        // Must come before the retry, which would put a descriptor there and hide a leftover from
        // the failed attempt.
        EXPECT_TRUE(Entries().empty());
        ASSERT_EQ(CreateSessionFile(directory_, fileName_, session, {}), Error::Success);
        EXPECT_EQ(Contents(Descriptor()), EncodeSessionRecord(session));
        // Removing the descriptor gives the next fault an empty directory again; otherwise its
        // create would meet an existing file and the emptiness check could not hold.
        ASSERT_EQ(RemoveSessionFile(directory_, fileName_), Error::Success);
    }
}

TEST_F(SessionStoreFaults, AFailedReplaceKeepsTheOldDescriptorAndTheNextSucceeds) {
    std::vector<Fault> faults(std::begin(kFaults), std::end(kFaults));
    // Rename is tested just for replace, where the new content takes the place of an existing
    // descriptor. EXDEV has no specific counterpart here and is expected as the general failure.
    faults.push_back({FileFaults::Call::Rename, EXDEV, Error::GenFailure});
    const SessionInfo before = SessionWith(4);
    const SessionInfo after = SessionWith(5);
    ASSERT_EQ(CreateSessionFile(directory_, fileName_, before, {}), Error::Success);
    for (const Fault& fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault.call));
        // The previous round ended with `after` in place, so the old content is put back first.
        // Without this, the check for `before` would fail from the second fault on.
        ASSERT_EQ(ReplaceSessionFile(directory_, fileName_, before), Error::Success);
        {
            const auto injected = FileFaults::FailNth(fault.call, 1, fault.error);
            EXPECT_EQ(ReplaceSessionFile(directory_, fileName_, after), fault.expected);
            // A count of 1 shows that the replace really reached the faulted call and did not
            // quietly repeat it.
            EXPECT_EQ(injected->Count(fault.call), 1);
        }
        EXPECT_EQ(Contents(Descriptor()), EncodeSessionRecord(before));
        // Exactly one entry means the old descriptor is still there and no temporary file was left
        // next to it.
        EXPECT_EQ(Entries(), std::vector<std::string>{fileName_});
        ASSERT_EQ(ReplaceSessionFile(directory_, fileName_, after), Error::Success);
        EXPECT_EQ(Contents(Descriptor()), EncodeSessionRecord(after));
    }
}

// A disk that fills in the middle of the descriptor fails the replace; readers keep the old one.
TEST_F(SessionStoreFaults, AFullDiskDuringAReplaceKeepsTheOldDescriptor) {
    const SessionInfo before = SessionWith(4);
    ASSERT_EQ(CreateSessionFile(directory_, fileName_, before, {}), Error::Success);
    {
        // A record with 200 providers needs far more than 100 bytes, so the space runs out partway
        // through the content instead of at the first write.
        const auto faults = FileFaults::SpaceFor(100);
        EXPECT_EQ(ReplaceSessionFile(directory_, fileName_, SessionWith(5)), Error::DiskFull);
    }
    EXPECT_EQ(Contents(Descriptor()), EncodeSessionRecord(before));
    EXPECT_EQ(Entries(), std::vector<std::string>{fileName_});
}

}  // namespace
}  // namespace Platform::Trace::detail
