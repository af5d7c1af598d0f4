// The service executable: registration switches, or a start as a service or ordinary process.
#include <csignal>
#include <string>
#include <vector>

#include "platform/http/http_client.h"
#include "service/service_module.h"

int main(int argc, char** argv) {
    // TLS writes to a connection the server has reset must fail the transfer, not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    Platform::Http::InitializeHttpLibrary();
    NorvakNetworkTrackingService::CNorvakNetworkTrackingServiceModule module;
    return module.ProcessEntry(std::vector<std::string>(argv + 1, argv + argc));
}
