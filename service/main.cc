// The service executable: registration switches, or a start as a service or ordinary process.
#include <string>
#include <vector>

#include "service/service_module.h"

int main(int argc, char** argv) {
    NorvakNetworkTrackingService::CNorvakNetworkTrackingServiceModule module;
    return module.ProcessEntry(std::vector<std::string>(argv + 1, argv + argc));
}
