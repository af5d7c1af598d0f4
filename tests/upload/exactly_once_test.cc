// Each exported row ends up in the database or in exactly one export file, whatever a crash or a
// failing disk interrupts: the states the steps of a publication can leave are completed at the
// start and before every save phase, a file whose step failed waits for the next completion, and
// a refused delete publishes nothing until the fault ends.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "db/export_publication.h"
#include "tests/db/file_conditions.h"
#include "tests/support/file_faults.h"
#include "tests/upload/uploader_fixture.h"
#include "tests/upload/uploader_trace.h"

namespace UploadTest {
namespace {

namespace fs = std::filesystem;
using NorvakNetworkTrackingService::ExportHandOver;
using NorvakNetworkTrackingService::ExportPublication;
using TestSupport::FileFaults;
using Strings = std::set<std::string>;
using Types = std::multiset<int>;

constexpr char kTarget[] = "ActivityLog_PowerEvents.csv";
constexpr char kStaging[] = ".ActivityLog_PowerEvents.csv.saving";

// The Type values of the rows of power-events CSV bytes (the ninth cell of every line after the
// header).
Types TypesInCsv(const std::string& bytes) {
    Types types;
    std::istringstream lines(bytes);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string cell;
        for (int i = 0; i < 9 && std::getline(cells, cell, ','); ++i) {
        }
        types.insert(std::stoi(cell));
    }
    return types;
}

// Export bytes of power events with these types, as a save phase writes them.
std::string PowerEventsCsv(std::initializer_list<int> types) {
    std::string bytes =
        "GUID, Country, SystemModel, SystemManufacturer, TesraWired, TesraWireless, SysVersion, "
        "Time, Type, ACLineStatus, BatteryFlag, BatteryLifePercent, SystemStatusFlag\r\n";
    for (const int type : types) {
        bytes +=
            "'{5E2A0C11-7B3D-4F6E-9A21-0C4D5E6F7A8B}', 'AT', 'Model 7 & Co', 'Maker', 0, 0, "
            "'2.1.1024', '2024-03-04 07:08:09', " +
            std::to_string(type) + ", 1, 0, 80, 0\r\n";
    }
    return bytes;
}

class ExactlyOnceTest : public UploaderFixture {
  protected:
    std::wstring Path(const std::string& name) const { return ExportPath(name).wstring(); }
    ExportPublication Publication(const std::string& staging, const std::string& target) const {
        return {Path(staging), Path(target), L"PowerEvents"};
    }
    // Records the publication as the save phase's transaction does, once the rows are gone.
    void Record(const ExportPublication& publication) {
        ASSERT_EQ(database_->DeleteRowsRecordingPublication([] { return true; }, publication),
                  ExportHandOver::Committed);
    }
    void InsertTypes(std::initializer_list<int> types) {
        for (const int type : types) {
            ASSERT_TRUE(database_->ExecuteSQL(
                L"insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, "
                L"BatteryLifePercent, SystemStatusFlag) values ('" +
                Platform::Utf8ToWideLossy(Yesterday()) + L"', " + std::to_wstring(type) +
                L", 1, 0, 80, 0)"));
        }
    }
    // Every Type in the database, in the export files and in the bodies posted so far.
    Types Everywhere() const {
        Types types;
        for (const auto& row : Query("select Type from PowerEvents"))
            types.insert(std::stoi(row[0]));
        for (const auto& name : ExportFiles()) {
            std::ifstream in(ExportPath(name), std::ios::binary);
            types.merge(TypesInCsv({std::istreambuf_iterator<char>(in), {}}));
        }
        for (const auto& request : client_->Requests()) {
            if (!request.fileName.empty()) {
                const auto start = request.body.find("GUID, ");
                const auto end = request.body.rfind("\r\n--");
                types.merge(TypesInCsv(request.body.substr(start, end - start)));
            }
        }
        return types;
    }
    // Hidden files of exports on their way.
    Strings StagingFiles() const {
        Strings names;
        for (const auto& entry : fs::directory_iterator(directory_)) {
            if (entry.path().extension() == ".saving")
                names.insert(entry.path().filename().string());
        }
        return names;
    }
    int Pending() const { return CountRows("PendingExportPublications"); }
};

// Every state the steps of a publication leave behind, completed at the start (the uploader's
// construction) and before a save phase: the rows in the database or in one file, never both.
TEST_F(ExactlyOnceTest, EveryCrashStateIsCompletedAtStartAndBeforeTheSave) {
    struct Case {
        const char* name;
        bool rowsInDatabase;  // the delete has not happened
        bool recorded;        // the transaction committed: the rows are gone, the record is there
        bool staged;          // the export is under its staging name
        bool published;       // the export is under its target name
        bool targetTaken;     // another export holds the target name
        Strings filesAfter;
        Types typesAfter;  // in the database and the files, each once
    };
    const Case cases[] = {
        {"staged, no record", true, false, true, false, false, {}, {1, 2, 3}},
        {"record and staged", false, true, true, false, false, {kTarget}, {1, 2, 3}},
        {"record and published", false, true, false, true, false, {kTarget}, {1, 2, 3}},
        {"record cleared", false, false, false, true, false, {kTarget}, {1, 2, 3}},
        {"record, staged, target taken",
         false,
         true,
         true,
         false,
         true,
         {kTarget, "ActivityLog_PowerEvents0.csv"},
         {1, 2, 3, 100}},
        {"record, file uploaded and deleted", false, true, false, false, false, {}, {}},
    };
    for (const bool atStart : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (atStart ? " at the start" : " before a save"));
            // Made before the state arises, the uploader meets it at its next save.
            auto uploader = atStart ? nullptr : MakeUploader();
            if (c.targetTaken)
                WriteExportFile(kTarget, PowerEventsCsv({100}));
            if (c.rowsInDatabase)
                InsertTypes({1, 2, 3});
            if (c.staged)
                WriteExportFile(kStaging, PowerEventsCsv({1, 2, 3}));
            if (c.published)
                WriteExportFile(kTarget, PowerEventsCsv({1, 2, 3}));
            if (c.recorded)
                Record(Publication(kStaging, kTarget));

            if (atStart)
                uploader = MakeUploader();
            else
                uploader->SaveTablesToCSV();
            EXPECT_TRUE(StagingFiles().empty());
            EXPECT_EQ(Pending(), 0);
            // Before a save, the rows that were never deleted go out in a file of their own.
            EXPECT_EQ(ExportFiles(),
                      !atStart && c.rowsInDatabase ? Strings{kTarget} : c.filesAfter);
            EXPECT_EQ(CountRows("PowerEvents"), atStart && c.rowsInDatabase ? 3 : 0);
            EXPECT_EQ(Everywhere(), c.typesAfter);

            for (const auto& name : ExportFiles())
                fs::remove(ExportPath(name));
            ASSERT_TRUE(database_->ExecuteSQL(L"delete from PowerEvents"));
        }
    }
}

TEST_F(ExactlyOnceTest, OnlyTheUnrecordedStagingFilesOfExportsAreRemoved) {
    WriteExportFile(".ActivityLog_PowerEvents7.csv.saving");
    WriteExportFile(".ActivityLog_UserInteractions.csv.saving");
    // Not the staging names of level-0 exports, or no file: not the uploader's to remove.
    WriteExportFile("._ActivityLog_PowerEvents.csv.saving");
    WriteExportFile(".notes.txt.saving");
    WriteExportFile(".ActivityLog_PowerEventsX.csv.saving");
    fs::create_directory(ExportPath(".ActivityLog_PowerEvents3.csv.saving"));
    MakeUploader();
    EXPECT_EQ(
        StagingFiles(),
        (Strings{"._ActivityLog_PowerEvents.csv.saving", ".ActivityLog_PowerEvents3.csv.saving",
                 ".ActivityLog_PowerEventsX.csv.saving", ".notes.txt.saving"}));
}

// A failing step of the disk stops the publication where it is; the next save phase completes
// it, and every row is in one place all along.
TEST_F(ExactlyOnceTest, FailedFileStepWaitsForTheNextCompletion) {
    struct Case {
        const char* name;
        FileFaults::Call call;
        int nth;  // the export's sync, the directory's before the delete, and after the rename
        bool rowsDeleted;
        Strings stagingAfter;
        Strings filesAfter;
        std::wstring failure;
    };
    const std::wstring target = ExportPath(kTarget).wstring();
    const std::wstring staging = ExportPath(kStaging).wstring();
    const Case cases[] = {
        {"the staged file's name is not synced",
         FileFaults::Call::Fsync,
         2,
         false,
         {},
         {},
         L"Error Saving DB to CSV File " + target},
        {"the rename fails",
         FileFaults::Call::Rename,
         1,
         true,
         {kStaging},
         {},
         L"Error Publishing Saved CSV File " + staging + L" as " + target},
        {"the renamed name is not synced",
         FileFaults::Call::Fsync,
         3,
         true,
         {},
         {kTarget},
         L"Error Publishing Saved CSV File " + staging + L" as " + target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InsertTypes({1, 2, 3});
        auto uploader = MakeUploader();
        const auto entriesBefore = FailureTexts().size();
        {
            const auto faults = FileFaults::FailNth(c.call, c.nth, EIO);
            EXPECT_FALSE(uploader->SaveTablesToCSV());
        }
        EXPECT_EQ(CountRows("PowerEvents"), c.rowsDeleted ? 0 : 3);
        EXPECT_EQ(Pending(), c.rowsDeleted ? 1 : 0);
        EXPECT_EQ(StagingFiles(), c.stagingAfter);
        EXPECT_EQ(ExportFiles(), c.filesAfter);
        const auto texts = FailureTexts();
        ASSERT_EQ(texts.size(), entriesBefore + 1);
        EXPECT_EQ(texts.back(), c.failure);
        EXPECT_EQ(Everywhere(), (c.stagingAfter.empty() ? Types{1, 2, 3} : Types{}));

        uploader->SaveTablesToCSV();
        EXPECT_EQ(Pending(), 0);
        EXPECT_TRUE(StagingFiles().empty());
        EXPECT_EQ(ExportFiles(), Strings{kTarget});
        EXPECT_EQ(Everywhere(), (Types{1, 2, 3}));
        fs::remove(ExportPath(kTarget));
    }
}

// While the database refuses the delete, each save phase discards its file and says so with
// the delete's failure texts; once the fault ends, the rows go out in one file, once.
TEST_F(ExactlyOnceTest, RefusedDeletePublishesNothingAndTheRowsGoOutOnceAfterTheFault) {
    struct Case {
        const char* name;
        std::function<bool()> refuse;
        std::function<void()> lift;
    };
    DatabaseTest::FileModesBindRoot modesBind;
    const Case cases[] = {
        {"a trigger aborts the delete",
         [&] {
             return database_->ExecuteSQL(
                 L"create trigger Refuse before delete on PowerEvents begin select "
                 L"raise(abort, 'refused'); end;");
         },
         [&] { ASSERT_TRUE(database_->ExecuteSQL(L"drop trigger Refuse")); }},
        {"the database may only be read",
         [&] {
             // Opened anew, the file that may not be written stays open read-only.
             return modesBind.Active() && ::chmod(DatabaseFile().c_str(), 0400) == 0 &&
                    database_->OpenDatabase(kProductVersion, 5000, 500);
         },
         [&] {
             ASSERT_EQ(::chmod(DatabaseFile().c_str(), 0600), 0);
             ASSERT_TRUE(database_->RecoverFromStoreFault());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client_->Clear();
        InsertPowerEvent(Yesterday(), 500);
        auto uploader = MakeUploader();
        UploaderTrace trace(root_.Path() / "trace.etl");
        ASSERT_TRUE(trace.Start());
        ASSERT_TRUE(c.refuse());
        const auto entriesBefore = FailureTexts().size();
        for (int cycle = 0; cycle < 2; ++cycle) {
            uploader->BackgroundThreadDoWork();
            EXPECT_TRUE(client_->PostedFileNames().empty());
            EXPECT_TRUE(ExportFiles().empty());
            EXPECT_TRUE(StagingFiles().empty());
        }
        EXPECT_EQ(CountRows("PowerEvents"), 500);
        EXPECT_EQ(Pending(), 0);
        const auto texts = FailureTexts();
        EXPECT_EQ(std::vector<std::wstring>(texts.begin() + entriesBefore, texts.end()),
                  (std::vector<std::wstring>{
                      L"Database Table Delete Content for Table PowerEvents Failed",
                      L"Error deleting DB Table Contents for PowerEvents",
                      L"Database Table Delete Content for Table PowerEvents Failed",
                      L"Error deleting DB Table Contents for PowerEvents"}));
        const auto messages = trace.Messages();
        EXPECT_EQ(
            std::count(messages.begin(), messages.end(), L"TableDeleteContent PowerEvents Failure"),
            2);
        trace.Stop();

        c.lift();
        uploader->BackgroundThreadDoWork();
        uploader->BackgroundThreadDoWork();
        EXPECT_EQ(client_->PostedFileNames(), std::vector<std::string>{kTarget});
        EXPECT_EQ(CountRows("PowerEvents"), 0);
        Types expected;
        for (int type = 1; type <= 500; ++type)
            expected.insert(type);
        EXPECT_EQ(Everywhere(), expected);
        fs::remove(root_.Path() / "trace.etl");
    }
}

}  // namespace
}  // namespace UploadTest
