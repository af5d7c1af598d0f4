#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/collection_server/answers.h"
#include "tools/collection_server/certificates.h"

namespace CollectionServer {

// The server's command line.
struct Options {
    std::uint16_t port = 0;  // 0: any free port
    std::string host = "upload.test";
    std::optional<std::filesystem::path> caOut;
    CertificateKind certificate = CertificateKind::Good;
    std::optional<std::filesystem::path> storeDirectory;
    std::optional<std::filesystem::path> recordDirectory;
    std::vector<AnswerEntry> answers;  // --answer PATH=MODE, in order
    std::optional<std::filesystem::path> answersFile;
};

// A command line that does not parse; its message says why.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& arguments);

extern const char* const kUsage;

}  // namespace CollectionServer
