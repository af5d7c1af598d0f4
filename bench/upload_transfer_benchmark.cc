// One upload of a file through the uploader's real HTTPS client, measured inside the process:
// the wall and CPU time of PostFileToDestination and the resident memory the transfer added
// (the file is mapped, and its pages are given back as they are sent). Serves
// bench/compare_curl_upload.sh, which runs it beside curl against the collection server, in
// the machine root NORVAK_ROOT names:
//
//   upload_transfer_benchmark configure <connect-to> <ca-file>
//     sets UploadConnectTo and UploadCAFile (once: each registry write is made durable, which is
//     no part of a transfer)
//   upload_transfer_benchmark post <url> <file>
//     posts the file once with the query "SysVersion=2.1.1024&SystemModel=Model%207&
//     SystemManufacturer=Maker&Country=US" and prints "wall_s cpu_s rss_start_kb
//     peak_growth_kb rss_end_kb"; exit status 0 when the server answered 200
#include <cstdio>
#include <string>

#include "bench/process_figures.h"
#include "platform/http/http_client.h"
#include "upload/activitylogdbuploader.h"
#include "utils/registry.h"

namespace {

using NorvakNetworkTrackingService::ActivityLogDBUploader;
using NorvakNetworkTrackingService::QueryParameters;

constexpr wchar_t kServiceCfgKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG";

std::wstring Wide(const std::string& text) {
    return {text.begin(), text.end()};
}

bool SetSetting(const wchar_t* name, const std::string& value) {
    return Utils::WriteRegistryString(Utils::RegistryRoot::LocalMachine, kServiceCfgKey, name,
                                      Wide(value));
}

int Configure(const std::string& connectTo, const std::string& caFile) {
    return SetSetting(L"UploadConnectTo", connectTo) && SetSetting(L"UploadCAFile", caFile) ? 0 : 1;
}

int Post(const std::string& url, const std::string& file) {
    if (!Platform::Http::InitializeHttpLibrary())
        return 1;
    // No database: the transfer alone is measured, through the client made from the settings.
    ActivityLogDBUploader uploader(L"2.1.1024", nullptr, 604800, 1, 100, 4);
    QueryParameters parameters{{L"SysVersion", L"2.1.1024"},
                               {L"SystemModel", L"Model 7"},
                               {L"SystemManufacturer", L"Maker"},
                               {L"Country", L"US"}};

    const Bench::StepFigures figures;
    const bool uploaded = uploader.PostFileToDestination(Wide(url), Wide(file), parameters);
    const double wall = figures.WallSeconds();
    const double cpu = figures.CpuSecondsUsed();
    std::printf("%.4f %.4f %ld %ld %ld\n", wall, cpu, figures.ResidentAtStartKilobytes(),
                figures.PeakGrowthKilobytes(), Bench::StatusKilobytes("VmRSS:"));
    return uploaded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "configure" && argc == 4)
        return Configure(argv[2], argv[3]);
    if (mode == "post" && argc == 4)
        return Post(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s configure <connect-to> <ca-file> | post <url> <file>\n",
                 argv[0]);
    return 2;
}
