// Cost of the weekly export: one table's rows written to a CSV file as the query reads them and
// synced, as the uploader does while it holds the database lock. Reports rows per second and the
// peak resident memory the export added, relative to the size of the file it wrote.
//
// Besides the Google Benchmark run, two modes serve bench/compare_sqlite_export.sh, which sets
// NORVAK_ROOT and measures each process on its own:
//   csv_export_benchmark prepare <rows>         fills ActivityLog.db, prints its path
//   csv_export_benchmark export <table> <file>  exports "user" or "appdomain" once to the file
//   csv_export_benchmark open                   opens ActivityLog.db as the service's start does
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/process_figures.h"
#include "bench/temporary_root.h"
#include "db/activitylogdb.h"
#include "platform/root/machine_root.h"
#include "utils/csv_file_object.h"

namespace {

using NorvakNetworkTrackingService::ActivityLogDB;
using Export = std::shared_ptr<Utils::CSVFileObject> (ActivityLogDB::*)(const std::wstring&,
                                                                        const std::wstring&);

const std::wstring kCutOff = L"9999-12-31 00:00:00";

std::shared_ptr<ActivityLogDB> OpenDatabase() {
    std::filesystem::create_directories(
        Platform::UnderRoot("var/lib/TesraNetworks/Norvak/ActivityLog"));
    auto db = std::make_shared<ActivityLogDB>();
    db->OpenDatabase(L"2.1.1024", 5000, 500);
    db->DropMachineData();
    db->CreateTables();
    db->ExecuteSQL(
        L"insert into MachineData (GUID, Country, SystemModel, SystemManufacturer, TesraWired, "
        L"TesraWireless) values ('{5E2A0C11-7B3D-4F6E-9A21-0C4D5E6F7A8B}', 'US', 'Model 7', "
        L"'Maker', 1, 0)");
    return db;
}

// Rows of realistic width in one statement; every app/domain row is a group of its own, so the
// file holds as many rows as the table.
void Fill(ActivityLogDB& db, long rows) {
    const std::wstring count = std::to_wstring(rows);
    db.ExecuteSQL(
        L"with recursive n(i) as (select 1 union all select i + 1 from n where i < " + count +
        L") insert into UserInteractions (Time, Version, Location, Event, EventQualifier, "
        L"OldValue, NewValue, EventSpecific1, EventSpecific2) select "
        L"datetime(1700000000 + i * 5, 'unixepoch'), '2.1.1024', i % 7, i % 40, i % 3, "
        L"'Off', 'On, really', 'O''Brien ' || i, i from n");
    db.ExecuteSQL(
        L"with recursive n(i) as (select 1 union all select i + 1 from n where i < " + count +
        L") insert into AppDomainStatistics (Name, Description, Category, Priority, TimeStart, "
        L"TimeEnd, BandwidthUp, BandwidthDown, NetworkInterfaceType, MACAddress, NetworkName, "
        L"BSSID, APScore, CurrentProfile) select 'application' || i || '.exe', "
        L"'Application number ' || i, 'Productivity', i % 4, "
        L"datetime(1700000000 + i * 5, 'unixepoch'), datetime(1700000003 + i * 5, 'unixepoch'), "
        L"i * 13, i * 170, i % 3, '00:11:22:33:44:55', 'Office', 'aa:bb:cc:dd:ee:ff', 80, "
        L"'Domain' from n");
}

std::uintmax_t ExportOnce(ActivityLogDB& db, Export exportRows, const std::wstring& path) {
    const auto lock = db.LockDatabase();
    const auto object = (db.*exportRows)(kCutOff, path);
    if (!object || !object->Saved())
        return 0;
    return std::filesystem::file_size(path);
}

void BM_Export(benchmark::State& state, Export exportRows) {
    Bench::TemporaryRoot root;
    const auto db = OpenDatabase();
    Fill(*db, state.range(0));
    const std::wstring path = (root.Path() / "export.csv").wstring();
    double peakOverFile = 0;
    std::uintmax_t fileSize = 0;
    for (auto _ : state) {
        Bench::ResetPeakResident();
        const long before = Bench::StatusKilobytes("VmRSS:");
        fileSize = ExportOnce(*db, exportRows, path);
        const long peak = Bench::StatusKilobytes("VmHWM:");
        if (fileSize == 0) {
            state.SkipWithError("export failed");
            break;
        }
        peakOverFile = static_cast<double>(peak - before) * 1024 / static_cast<double>(fileSize);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["file_MB"] = static_cast<double>(fileSize) / (1 << 20);
    state.counters["peak_over_file"] = peakOverFile;
}

BENCHMARK_CAPTURE(BM_Export, UserInteractions, &ActivityLogDB::ExportUserInteractions)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, AppDomainStatistics, &ActivityLogDB::ExportAppDomainStatistics)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

int Prepare(long rows) {
    const auto db = OpenDatabase();
    Fill(*db, rows);
    std::printf(
        "%s\n",
        Platform::UnderRoot("var/lib/TesraNetworks/Norvak/ActivityLog/ActivityLog.db").c_str());
    return 0;
}

int OpenAsAtStart() {
    ActivityLogDB db;
    return db.OpenDatabase(L"2.1.1024", 5000, 500) && db.DropMachineData() && db.CreateTables() ? 0
                                                                                                : 1;
}

int ExportTable(const std::string& table, const std::string& file) {
    auto db = std::make_shared<ActivityLogDB>();
    if (!db->OpenDatabase(L"2.1.1024", 5000, 500))
        return 1;
    const Export exportRows = table == "appdomain" ? &ActivityLogDB::ExportAppDomainStatistics
                                                   : &ActivityLogDB::ExportUserInteractions;
    return ExportOnce(*db, exportRows, std::filesystem::path(file).wstring()) > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc == 3)
        return Prepare(std::stol(argv[2]));
    if (mode == "open" && argc == 2)
        return OpenAsAtStart();
    if (mode == "export" && argc == 4)
        return ExportTable(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
