/*
 * Starts the collection server program as a child process and talks to it through files in one
 * work directory. The constructor clears old files, launches the server and takes its port from
 * the first line of output. After that, answers travel to the server through answers.txt,
 * rewritten in full from answerLines_ at each change, while requests and uploads come back by
 * reading the record and store directories afresh on each call. Nothing read is cached, so two
 * calls may differ while the server is working.
 */
#include "tests/support/collection_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace TestSupport {
namespace {

// How the server's first output line has to begin; the port number follows directly.
const std::string kListening = "listening on 127.0.0.1:";

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Whether a recorded request's headers have all arrived; reads no further than they may reach.
bool HeadComplete(const std::filesystem::path& path) {
    // Headers whose end lies beyond this many bytes count as incomplete.
    constexpr std::size_t kMaxHead = 64 * 1024;
    std::ifstream in(path, std::ios::binary);
    std::string head(kMaxHead, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cuts the buffer to what was really read, which is less than the full size for a short file.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head.find("\r\n\r\n") != std::string::npos;
}

// The visible files of a directory by name (names start with the zero-padded sequence number,
// so name order is sequence order); hidden files are uploads still arriving.
std::vector<std::string> SortedNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    // With the error code, a directory that does not exist yet gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.front() != '.')
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Takes the first two words of the request line: "GET /a HTTP/1.1" gives method "GET" and target
// "/a". Without a line end both stay empty, so a half-received target is not mistaken for a whole
// one.
ReceivedRequest ParseRequest(std::string bytes) {
    ReceivedRequest request;
    const auto lineEnd = bytes.find("\r\n");
    if (lineEnd != std::string::npos) {
        std::istringstream line(bytes.substr(0, lineEnd));
        line >> request.method >> request.target;
    }
    // Moved last, because the parsing above still reads from bytes.
    request.bytes = std::move(bytes);
    return request;
}

}  // namespace

CollectionServer::CollectionServer(const std::filesystem::path& workDirectory, Options options)
    : workDirectory_(workDirectory), options_(std::move(options)) {
    // What an earlier server left in the directory would mix with this one's numbering.
    std::filesystem::remove(workDirectory_ / "answers.txt");
    std::filesystem::remove_all(workDirectory_ / "store");
    std::filesystem::remove_all(workDirectory_ / "record");
    std::filesystem::create_directories(workDirectory_);
    std::vector<std::string> args{"--host",        options_.host,
                                  "--certificate", options_.certificate,
                                  "--ca-out",      CaFile().string(),
                                  "--store",       (workDirectory_ / "store").string(),
                                  "--record",      (workDirectory_ / "record").string(),
                                  "--answers",     (workDirectory_ / "answers.txt").string()};
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    process_ = std::make_unique<ChildProcess>(BinaryPath("norvak-collection-server"), args);
    // Waiting for the line end, not just for the prefix, makes sure that all digits of the port
    // have arrived.
    if (!process_->WaitForOutput("\n", std::chrono::seconds(30)) ||
        process_->Out().rfind(kListening, 0) != 0) {
        ADD_FAILURE() << "collection server did not start; output: " << process_->Out()
                      << "\nerrors: " << process_->Err();
        // ADD_FAILURE records the failure without stopping the test, so the object lives on with
        // port_ at 0 and process_ set, which the destructor relies on.
        return;
    }
    const std::string out = process_->Out();
    port_ = std::stoi(out.substr(kListening.size(), out.find('\n') - kListening.size()));
}

CollectionServer::~CollectionServer() {
    process_->Signal(SIGTERM);
    const auto result = process_->Wait(std::chrono::seconds(10));
    // No result means the server is still running after the time-out. Killing it here and waiting
    // again reaps it before process_ is destroyed.
    if (!result) {
        ADD_FAILURE() << "collection server did not stop on SIGTERM";
        process_->Signal(SIGKILL);
        process_->Wait(std::chrono::seconds(10));
    } else if (result->exitCode != 0) {
        // Also reached when a signal ended the server, as exitCode is then -1; the signal number
        // in the message tells the two cases apart.
        ADD_FAILURE() << "collection server ended with exit code " << result->exitCode << " signal "
                      << result->signal << "; errors: " << result->err;
    }
}

std::string CollectionServer::ConnectTo() const {
    const bool ipv6 = options_.host.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + options_.host + "]" : options_.host;
    return host + ":443:127.0.0.1:" + std::to_string(port_);
}

// The file is replaced as a whole, so the server never reads half of it.
void CollectionServer::WriteAnswers() const {
    const auto path = workDirectory_ / "answers.txt";
    // Kept in the same directory so that the rename stays within one file system, where it
    // replaces the target in a single step.
    const auto temporary = workDirectory_ / ".answers.txt.new";
    {
        // The enclosing block closes the stream, and so flushes it, before the rename makes the
        // file visible.
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& line : answerLines_)
            out << line << '\n';
    }
    std::filesystem::rename(temporary, path);
}

void CollectionServer::SetAnswer(const std::string& path, const std::string& mode) {
    // Lines are appended and earlier ones for the same path stay in the file, so their order is
    // what marks the later answer and must be kept.
    answerLines_.push_back(path + " " + mode);
    WriteAnswers();
}

void CollectionServer::SetAnswer(const std::string& path, const std::string& fileName,
                                 const std::string& mode) {
    answerLines_.push_back(path + " " + fileName + " " + mode);
    WriteAnswers();
}

void CollectionServer::ClearAnswers() {
    // Leaves an empty answers.txt in place rather than removing it.
    answerLines_.clear();
    WriteAnswers();
}

std::vector<ReceivedRequest> CollectionServer::Requests() const {
    const auto directory = workDirectory_ / "record";
    std::vector<ReceivedRequest> requests;
    for (const auto& name : SortedNames(directory))
        requests.push_back(ParseRequest(ReadFile(directory / name)));
    return requests;
}

std::vector<StoredFile> CollectionServer::StoredFiles() const {
    const auto directory = workDirectory_ / "store";
    // Each upload is "<seq>-<name>" beside "<seq>-<name>.query" (which the server writes first):
    // the shorter name of a sequence number is the content.
    const auto names = SortedNames(directory);
    // Keyed by sequence number, which also keeps the result in sequence order. For "0001-a.txt"
    // and "0001-a.txt.query" the key is "0001" and the shorter name, "0001-a.txt", stays.
    std::map<std::string, std::string> contentNames;
    for (const auto& name : names) {
        const std::string sequence = name.substr(0, name.find('-'));
        auto [entry, added] = contentNames.emplace(sequence, name);
        if (!added && name.size() < entry->second.size())
            entry->second = name;
    }
    std::vector<StoredFile> files;
    for (const auto& [sequence, name] : contentNames) {
        // If just "0001-a.txt.query" exists, it was picked as the content name and the search is
        // for "0001-a.txt.query.query", which fails. An upload that is itself called "x.query"
        // still works, since its own query file ends in ".query.query". The binary search depends
        // on names being sorted.
        if (!std::binary_search(names.begin(), names.end(), name + ".query"))
            continue;  // only the query file is there yet
        // Drops the sequence number and its dash, so "0001-a.txt" is returned as "a.txt".
        files.push_back({name.substr(sequence.size() + 1), ReadFile(directory / name),
                         ReadFile(directory / (name + ".query"))});
    }
    return files;
}

bool CollectionServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto directory = workDirectory_ / "record";
    for (;;) {
        const auto names = SortedNames(directory);
        // Counts complete requests wherever they stand in the sequence, so a slow early one does
        // not hide later ones that are finished.
        const auto complete = std::count_if(names.begin(), names.end(), [&](const auto& name) {
            return HeadComplete(directory / name);
        });
        if (static_cast<std::size_t>(complete) >= count)
            return true;
        // Checked after the count, so a time-out of zero still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string CollectionServer::Output() const {
    return process_->Out();
}

}  // namespace TestSupport
