// The save phase and the upload pass with real files: which slot a save takes, how a failed
// file climbs the retry levels, and what stays in the database.
#include <sys/stat.h>

#include "tests/support/small_file_system.h"
#include "tests/upload/uploader_fixture.h"

namespace UploadTest {
namespace {

using Strings = std::set<std::string>;

class RotationTest : public UploaderFixture {};

TEST_F(RotationTest, SuccessLeavesNoFileAndKeepsTodaysRows) {
    InsertPowerEvent(Yesterday());
    InsertPowerEvent(Today());
    auto uploader = MakeUploader();
    uploader->BackgroundThreadDoWork();

    EXPECT_EQ(client_->PostedFileNames(), std::vector<std::string>{"ActivityLog_PowerEvents.csv"});
    EXPECT_TRUE(ExportFiles().empty());
    EXPECT_EQ(CountRows("PowerEvents"), 1);

    // The next save takes the plain name again.
    client_->Clear();
    InsertPowerEvent(Yesterday());
    uploader->BackgroundThreadDoWork();
    EXPECT_EQ(client_->PostedFileNames(), std::vector<std::string>{"ActivityLog_PowerEvents.csv"});
    EXPECT_EQ(CountRows("PowerEvents"), 1);
}

TEST_F(RotationTest, SavedFileHoldsTheExportAndNoStagingFileRemains) {
    const std::string yesterday = Yesterday();
    InsertPowerEvent(yesterday);
    auto uploader = MakeUploader();
    EXPECT_FALSE(uploader->SaveTablesToCSV());  // four tables have no rows
    EXPECT_EQ(ExportFiles(), Strings{"ActivityLog_PowerEvents.csv"});
    std::ifstream file(ExportPath("ActivityLog_PowerEvents.csv"), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(content.rfind("GUID, Country, SystemModel", 0), 0u) << content;
    EXPECT_NE(content.find("'" + yesterday + "'"), std::string::npos) << content;
    for (const auto& entry : std::filesystem::directory_iterator(directory_))
        EXPECT_EQ(entry.path().extension() == ".saving", false) << entry.path();
    // The file holds the machine's identity: its owner alone may read it.
    EXPECT_EQ(std::filesystem::status(ExportPath("ActivityLog_PowerEvents.csv")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(CountRows("PowerEvents"), 0);
}

TEST_F(RotationTest, NameInUseSendsTheSaveToTheNextSlot) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    WriteExportFile("ActivityLog_PowerEvents0.csv");
    InsertPowerEvent(Yesterday());
    auto uploader = MakeUploader();
    uploader->SaveTablesToCSV();
    EXPECT_EQ(ExportFiles(), (Strings{"ActivityLog_PowerEvents.csv", "ActivityLog_PowerEvents0.csv",
                                      "ActivityLog_PowerEvents1.csv"}));
}

TEST_F(RotationTest, AllNamesInUseKeepTheRowsAndLogAnEmptyPath) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    InsertPowerEvent(Yesterday());
    auto uploader = MakeUploader(/*maxFilesToSave=*/1);
    EXPECT_EQ(uploader->GetFreeFileName(ExportPath("ActivityLog_PowerEvents.csv").wstring()), L"");
    uploader->SaveTablesToCSV();
    EXPECT_EQ(CountRows("PowerEvents"), 1);
    EXPECT_EQ(FailureTexts(), std::vector<std::wstring>{L"Error Saving DB to CSV File "});
}

TEST_F(RotationTest, DirectoryInASlotCountsAsUsed) {
    std::filesystem::create_directory(ExportPath("ActivityLog_PowerEvents.csv"));
    auto uploader = MakeUploader();
    EXPECT_EQ(uploader->GetFreeFileName(ExportPath("ActivityLog_PowerEvents.csv").wstring()),
              ExportPath("ActivityLog_PowerEvents0.csv").wstring());
}

TEST_F(RotationTest, FailedFileClimbsTheLevelsAndGoesAfterTheLast) {
    WriteExportFile("ActivityLog_PowerEvents3.csv");
    client_->AnswerPosts(500);
    auto uploader = MakeUploader(/*maxFilesToSave=*/100, /*maxUploadRetries=*/2);

    uploader->UploadFilesAndReport();
    EXPECT_EQ(ExportFiles(), Strings{"_ActivityLog_PowerEvents3.csv"});
    uploader->UploadFilesAndReport();
    EXPECT_EQ(ExportFiles(), Strings{"__ActivityLog_PowerEvents3.csv"});
    uploader->UploadFilesAndReport();
    EXPECT_TRUE(ExportFiles().empty());
    // Tried once per level, so MaxUploadRetries + 1 times in all.
    EXPECT_EQ(
        client_->PostedFileNames(),
        (std::vector<std::string>{"ActivityLog_PowerEvents3.csv", "_ActivityLog_PowerEvents3.csv",
                                  "__ActivityLog_PowerEvents3.csv"}));
}

TEST_F(RotationTest, WithoutRetryLevelsAFailedFileWaitsAtLevelOneForever) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    client_->AnswerPosts(500);
    auto uploader = MakeUploader(/*maxFilesToSave=*/100, /*maxUploadRetries=*/0);
    uploader->UploadFilesAndReport();
    uploader->UploadFilesAndReport();
    EXPECT_EQ(ExportFiles(), Strings{"_ActivityLog_PowerEvents.csv"});
    EXPECT_EQ(client_->PostedFileNames().size(), 1u);
}

TEST_F(RotationTest, MoveOntoAnExistingNameKeepsTheFileAtItsLevel) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    // A directory holds the level-1 name: it fails its own upload and cannot be moved either.
    std::filesystem::create_directory(ExportPath("_ActivityLog_PowerEvents.csv"));
    client_->AnswerPosts(500);
    auto uploader = MakeUploader();
    uploader->UploadFilesAndReport();
    EXPECT_TRUE(std::filesystem::is_regular_file(ExportPath("ActivityLog_PowerEvents.csv")));

    // The next cycle tries it again at level 0.
    client_->Clear();
    uploader->UploadFilesAndReport();
    EXPECT_EQ(client_->PostedFileNames(), std::vector<std::string>{"ActivityLog_PowerEvents.csv"});
}

TEST_F(RotationTest, GapInTheSlotsDoesNotStopTheWalk) {
    WriteExportFile("ActivityLog_AppDomainStatistics1.csv");
    WriteExportFile("ActivityLog_AppDomainStatistics5.csv");
    auto uploader = MakeUploader();
    const std::int32_t net = uploader->UploadTableFiles(
        L"https://upload.test/releasedailyactivity.php",
        ExportPath("ActivityLog_AppDomainStatistics.csv").wstring(), true);
    EXPECT_EQ(net, 2);
    EXPECT_EQ(client_->PostedFileNames(),
              (std::vector<std::string>{"ActivityLog_AppDomainStatistics1.csv",
                                        "ActivityLog_AppDomainStatistics5.csv"}));
    EXPECT_TRUE(ExportFiles().empty());
}

TEST_F(RotationTest, UploadedFileThatCannotBeDeletedStillCountsAsSuccess) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    const auto path = ExportPath("ActivityLog_PowerEvents.csv");
    // While the server takes the file, something puts a directory in its place, which the
    // uploader cannot delete as a file.
    client_->SetAnswer([path](const SentRequest&, const Platform::Event*) {
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
        return Status(200);
    });
    auto uploader = MakeUploader();
    EXPECT_EQ(
        uploader->UploadTableFiles(L"https://upload.test/powerevents.php", path.wstring(), true),
        1);
    EXPECT_EQ(FailureTexts(),
              std::vector<std::wstring>{L"Error DeleteFile file " + path.wstring()});
}

TEST_F(RotationTest, RefusingServerCountsEveryWaitingFileAsFailure) {
    for (const char* name : {"ActivityLog_PowerEvents.csv", "ActivityLog_PowerEvents0.csv",
                             "ActivityLog_PowerEvents7.csv", "ActivityLog_UserInteractions.csv"})
        WriteExportFile(name);
    client_->AnswerPosts(std::nullopt);
    auto uploader = MakeUploader();
    EXPECT_EQ(uploader->UploadTableFiles(L"https://upload.test/powerevents.php",
                                         ExportPath("ActivityLog_PowerEvents.csv").wstring(), true),
              -3);
    EXPECT_EQ(
        uploader->UploadTableFiles(L"https://upload.test/useabilitystats.php",
                                   ExportPath("ActivityLog_UserInteractions.csv").wstring(), true),
        -1);
    EXPECT_EQ(ExportFiles(),
              (Strings{"_ActivityLog_PowerEvents.csv", "_ActivityLog_PowerEvents0.csv",
                       "_ActivityLog_PowerEvents7.csv", "_ActivityLog_UserInteractions.csv"}));
    const auto failures = FailureTexts();
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0], L"Error Uploading file " +
                               ExportPath("ActivityLog_PowerEvents.csv").wstring() +
                               L" To URL https://upload.test/powerevents.php");
}

TEST_F(RotationTest, TableWithoutOldRowsWritesNoFile) {
    InsertPowerEvent(Today());
    auto uploader = MakeUploader();
    EXPECT_FALSE(uploader->SaveTablesToCSV());
    EXPECT_TRUE(ExportFiles().empty());
    EXPECT_EQ(CountRows("PowerEvents"), 1);
    EXPECT_TRUE(FailureTexts().empty());
}

TEST_F(RotationTest, FailedSaveKeepsTheRows) {
    InsertPowerEvent(Yesterday());
    // A FIFO at the staging name is no file to write the export to, so the save fails.
    ASSERT_EQ(::mkfifo(ExportPath(".ActivityLog_PowerEvents.csv.saving").c_str(), 0600), 0);
    auto uploader = MakeUploader();
    uploader->SaveTablesToCSV();
    EXPECT_EQ(CountRows("PowerEvents"), 1);
    EXPECT_TRUE(ExportFiles().empty());
    EXPECT_EQ(FailureTexts(),
              std::vector<std::wstring>{L"Error Saving DB to CSV File " +
                                        ExportPath("ActivityLog_PowerEvents.csv").wstring()});
}

TEST_F(RotationTest, FullDiskDuringTheSavePhaseKeepsTheRows) {
    const auto full = root_.Path() / "full";
    TestSupport::SmallFileSystem small(full, "64k");
    if (!small.Mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    InsertPowerEvent(Yesterday(), 2000);
    // The export files go to the full file system; the database stays where it is.
    ASSERT_TRUE(Utils::WriteRegistryString(
        Utils::RegistryRoot::LocalMachine,
        L"SYSTEM\\CurrentControlSet\\Services\\Norvak Network Service\\ServiceCFG",
        L"ActivityLogDirectory", full.wstring()));
    auto uploader = MakeUploader();
    uploader->BackgroundThreadDoWork();

    EXPECT_EQ(CountRows("PowerEvents"), 2000);
    EXPECT_TRUE(std::filesystem::is_empty(full));
    EXPECT_EQ(FailureTexts(),
              std::vector<std::wstring>{L"Error Saving DB to CSV File " +
                                        (full / "ActivityLog_PowerEvents.csv").wstring()});
    EXPECT_TRUE(client_->Requests().empty());
}

TEST_F(RotationTest, SaveWithoutDatabaseExportsNothing) {
    auto uploader = std::make_unique<ActivityLogDBUploader>(kProductVersion, nullptr, 604800, 1,
                                                            100, 4, client_);
    EXPECT_FALSE(uploader->SaveTablesToCSV());
    EXPECT_TRUE(uploader->BackgroundThreadDoWork());
}

}  // namespace
}  // namespace UploadTest
