#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace TestSupport {

// One request as the collection server recorded it: its bytes as received (as far as they
// came), and the method and target of its request line (empty while that line is incomplete).
struct ReceivedRequest {
    std::string bytes;
    std::string method;
    std::string target;
};

// One upload the collection server stored: the file name as sent (or "upload" when the server
// refused the name), the file's content, and the raw query string of its request.
struct StoredFile {
    std::string name;
    std::string content;
    std::string query;
};

// How CollectionServer starts the server (declared outside it so that it can be a default
// argument of its constructor).
struct CollectionServerOptions {
    std::string host = "upload.test";
    std::string certificate = "good";    // good, wrong-host, expired or untrusted
    std::vector<std::string> extraArgs;  // further arguments of the server
};

// The project's HTTPS collection server (norvak-collection-server) running for one test, with
// its files in a work directory: ca.pem (the authority to trust), answers.txt (the answers the
// test sets), store/ and record/. A client reaches it with CaFile() as its CA file and
// ConnectTo() as its connect-to rule, naming Host() in its URL.
// Threads: one thread at a time.
class CollectionServer {
  public:
    using Options = CollectionServerOptions;

    // Starts the server and waits until it listens; the test fails (ADD_FAILURE) when it does
    // not within 30 s. The work directory is created if missing; answers, stored files and
    // recorded requests of an earlier server there are removed first.
    explicit CollectionServer(const std::filesystem::path& workDirectory, Options options = {});
    // Stops the server (SIGTERM, then SIGKILL); the test fails when it does not end within 10 s
    // with exit code 0.
    ~CollectionServer();
    CollectionServer(const CollectionServer&) = delete;
    CollectionServer& operator=(const CollectionServer&) = delete;

    int Port() const { return port_; }
    const std::string& Host() const { return options_.host; }
    std::filesystem::path CaFile() const { return workDirectory_ / "ca.pem"; }
    // "<host>:443:127.0.0.1:<port>" (an IPv6 host in brackets)
    std::string ConnectTo() const;

    // Answers for the following requests (the server reads answers.txt at every request): all
    // requests to path, or only uploads of the file name to path. A later answer for the same
    // path and file name replaces the earlier one.
    void SetAnswer(const std::string& path, const std::string& mode);
    void SetAnswer(const std::string& path, const std::string& fileName, const std::string& mode);
    void ClearAnswers();

    // Every request recorded so far, in sequence order.
    std::vector<ReceivedRequest> Requests() const;
    // Every upload stored so far, in sequence order.
    std::vector<StoredFile> StoredFiles() const;
    // Waits until at least count recorded requests have their headers complete; false on
    // time-out.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // The server's standard output so far.
    std::string Output() const;

  private:
    void WriteAnswers() const;

    std::filesystem::path workDirectory_;
    Options options_;
    std::vector<std::string> answerLines_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

}  // namespace TestSupport
