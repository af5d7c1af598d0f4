// norvak-collection-server: an HTTPS server that keeps what clients upload to it and answers
// each request the way the test driving it asks (see kUsage and answers.h).
#include <signal.h>
#include <sys/signalfd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/collection_server/certificates.h"
#include "tools/collection_server/console.h"
#include "tools/collection_server/options.h"
#include "tools/collection_server/server.h"
#include "tools/collection_server/tls_context.h"

namespace {

constexpr int kUsageExit = 2;

using namespace CollectionServer;

// SIGINT and SIGTERM, blocked in every thread and read from a descriptor by the main loop.
Platform::UniqueFd StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        throw std::runtime_error("cannot block the stop signals");
    Platform::UniqueFd descriptor(::signalfd(-1, &signals, SFD_CLOEXEC));
    if (!descriptor.Valid())
        throw std::runtime_error("cannot read the stop signals");
    return descriptor;
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

int Serve(const Options& options) {
    const Platform::UniqueFd stopSignals = StopSignals();
    // A client that leaves while the server writes must not end the server.
    ::signal(SIGPIPE, SIG_IGN);

    const ServerIdentity identity = MakeServerIdentity(options.host, options.certificate);
    const SslCtxPtr tls = MakeTlsContext(identity);
    if (options.caOut)
        WriteFile(*options.caOut, CertificatePem(identity.trustedAuthority.get()));
    for (const auto& directory : {options.storeDirectory, options.recordDirectory}) {
        if (directory)
            std::filesystem::create_directories(*directory);
    }

    ConnectionContext context{tls.get(), Answers(options.answers, options.answersFile),
                              options.storeDirectory, options.recordDirectory};
    Console console;
    Server server(std::move(context), console, options.port);
    console.Line("listening on 127.0.0.1:" + std::to_string(server.Port()));
    server.Run(stopSignals.Get());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << error.what() << '\n' << kUsage;
        return kUsageExit;
    }
    try {
        return Serve(options);
    } catch (const std::exception& error) {
        std::cerr << "norvak-collection-server: " << error.what() << '\n';
        return 1;
    }
}
