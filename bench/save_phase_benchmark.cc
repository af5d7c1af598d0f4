// The save phase on one large table: PowerEvents rows of yesterday turned into a CSV file and
// deleted by the uploader, measured inside the process. Serves bench/compare_sqlite_save.sh,
// which runs it beside the sqlite3 tool on fresh copies of one database, with TZ=UTC and
// NORVAK_ROOT set:
//
//   save_phase_benchmark prepare <rows>
//     fills ActivityLog.db with the machine row and the rows, spread over yesterday; prints
//     its path
//   save_phase_benchmark save
//     SaveTablesToCSV() once; prints "wall_s cpu_s peak_growth_kb file_bytes"
//   save_phase_benchmark steps
//     the same work for PowerEvents, as SaveTablesToCSV does it, timed step by step: the
//     export written to its staging file as the rows are read and synced, its name synced,
//     then the delete of the rows in the transaction that records the file's publication,
//     with the rename under the export name and the record cleared; prints
//     "export_s write_s delete_s export_growth_kb peak_growth_kb file_bytes"
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/process_figures.h"
#include "bench/refusing_client.h"
#include "db/activitylogdb.h"
#include "platform/types/guid.h"
#include "upload/activitylogdbuploader.h"
#include "utils/paths.h"

namespace {

using NorvakNetworkTrackingService::ActivityLogDB;
using NorvakNetworkTrackingService::ActivityLogDBUploader;

constexpr wchar_t kFileName[] = L"ActivityLog_PowerEvents.csv";

std::shared_ptr<ActivityLogDB> Open() {
    auto db = std::make_shared<ActivityLogDB>();
    if (!db->OpenDatabase(L"2.1.1024", ActivityLogDB::kDefaultMaxRowsIntelligenceUX,
                          ActivityLogDB::kDefaultRowsToPruneIntelligenceUX))
        return nullptr;
    return db;
}

std::unique_ptr<ActivityLogDBUploader> MakeUploader(std::shared_ptr<ActivityLogDB> db) {
    return std::make_unique<ActivityLogDBUploader>(L"2.1.1024", std::move(db), 604800, 1, 100, 4,
                                                   std::make_shared<Bench::RefusingClient>());
}

std::uintmax_t SavedFileSize() {
    std::error_code error;
    const auto size = std::filesystem::file_size(
        *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(kFileName)), error);
    return error ? 0 : size;
}

int Prepare(long rows) {
    std::filesystem::create_directories(
        *Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L"")));
    const auto db = Open();
    if (!db || !db->DropMachineData() || !db->CreateTables() ||
        !db->TableInsertIntoMachineData(Platform::Guid::NewRandom(), L"US", L"Model 7", L"Maker", 1,
                                        0))
        return 1;
    // One statement; the times run through yesterday in the local zone, out of order so that
    // the export's sort has work to do.
    const std::wstring count = std::to_wstring(rows);
    if (!db->ExecuteSQL(
            L"with recursive n(i) as (select 1 union all select i + 1 from n where i < " + count +
            L") insert into PowerEvents (Time, Type, ACLineStatus, BatteryFlag, "
            L"BatteryLifePercent, SystemStatusFlag) select datetime('now', 'localtime', "
            L"'start of day', '-1 day', '+' || (i * 7919 % 86400) || ' seconds'), i % 4, i % 2, "
            L"i % 8, i % 101, i % 3 from n"))
        return 1;
    std::printf("%ls\n", db->DatabasePath().c_str());
    return 0;
}

int Save() {
    const auto db = Open();
    if (!db)
        return 1;
    const auto uploader = MakeUploader(db);
    const Bench::StepFigures figures;
    uploader->SaveTablesToCSV();  // false: the other four tables have no rows
    const double wall = figures.WallSeconds();
    const double cpu = figures.CpuSecondsUsed();
    const std::uintmax_t size = SavedFileSize();
    std::printf("%.4f %.4f %ld %ju\n", wall, cpu, figures.PeakGrowthKilobytes(), size);
    return size > 0 ? 0 : 1;
}

int Steps() {
    const auto db = Open();
    if (!db)
        return 1;
    const auto uploader = MakeUploader(db);
    const Bench::StepFigures figures;
    const std::wstring cutOff = ActivityLogDBUploader::GetCutOffText();
    const std::wstring target = uploader->GetFreeFileName(Utils::GetActivityLogFilePath(kFileName));
    const auto lock = db->LockDatabase();

    const auto exported = db->ExportPowerEvents(
        cutOff, Utils::GetActivityLogFilePath(L".ActivityLog_PowerEvents.csv.saving"));
    const double exportEnd = figures.WallSeconds();
    const long exportGrowth = Bench::StatusKilobytes("VmRSS:") - figures.ResidentAtStartKilobytes();
    double deleteStart = 0;
    const auto deleteRows = [&](const std::wstring& tableCutOff) {
        deleteStart = figures.WallSeconds();
        return db->DeleteExportedPowerEvents(tableCutOff);
    };
    const bool saved =
        uploader->SaveTableToCSV(exported, target, deleteRows, L"PowerEvents", cutOff);
    const double end = figures.WallSeconds();
    std::printf("%.4f %.4f %.4f %ld %ld %ju\n", exportEnd, deleteStart - exportEnd,
                end - deleteStart, exportGrowth, figures.PeakGrowthKilobytes(), SavedFileSize());
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc == 3)
        return Prepare(std::stol(argv[2]));
    if (mode == "save" && argc == 2)
        return Save();
    if (mode == "steps" && argc == 2)
        return Steps();
    std::fprintf(stderr, "usage: %s prepare <rows> | save | steps\n", argv[0]);
    return 2;
}
