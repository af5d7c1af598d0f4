// The service executable: help, version and the registration switches, or a start as a service or
// ordinary process.
#include <csignal>
#include <string>
#include <vector>

#include "db/sqlite_connection.h"
#include "platform/http/http_client.h"
#include "service/service_configuration.h"
#include "service/service_module.h"
#include "service/service_registration.h"

int main(int argc, char** argv) {
    // TLS writes to a connection the server has reset must fail the transfer, not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Answered before the module exists: constructing it already prepares the collections'
    // directories, and none of these command lines may leave anything behind.
    if (const auto answered = NorvakNetworkTrackingService::AnswerCommandLine(
            std::vector<std::string>(argv + 1, argv + argc))) {
        return *answered;
    }
    Platform::Http::InitializeHttpLibrary();
    NorvakNetworkTrackingService::InitializeSqliteLibrary();
    NorvakNetworkTrackingService::ReportRefusedActivityLogDirectory();
    NorvakNetworkTrackingService::CNorvakNetworkTrackingServiceModule module;
    return module.ProcessEntry();
}
