// norvak-collection-server driven by the curl tool: what it stores and records, how each answer
// mode looks to a client, its certificates, and how it starts and stops. Its request and
// multipart reading are checked on their own too, with bodies split at every byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/collection_server.h"
#include "tools/collection_server/multipart_scanner.h"
#include "tools/collection_server/request_head.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::CollectionServer;

const fs::path kCurl = "/usr/bin/curl";

// curl's exit codes.
constexpr int kCurlTimedOut = 28;
// A connection that breaks during an upload shows as either of the next two codes, depending on
// whether curl was sending or receiving when it noticed.
constexpr int kCurlSendFailed = 55;
constexpr int kCurlReceiveFailed = 56;
constexpr int kCurlPeerFailedVerification = 60;

struct CurlResult {
    // Stays -1 until a finished run fills it in, so an unset result cannot pass for curl's success
    // code 0.
    int exitCode = -1;
    std::string status;  // the answer's status, "000" when none came
    std::string err;
};

// A temporary directory removed with everything in it at the end of the test.
class TempDirectory {
  public:
    TempDirectory() {
        std::string pattern = (fs::temp_directory_path() / "norvak-collection-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // mkdtemp has written the chosen name over the X characters, so pattern is now the
        // directory's real path.
        path_ = pattern;
    }
    ~TempDirectory() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, while the other object still uses it.
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// The stream is a temporary that closes at the end of the statement, so the content is flushed
// before a curl process opens the file.
void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Bytes of every value, the same for every run.
std::string BinaryContent(std::size_t size) {
    // The size is also the seed: two calls with the same size give identical bytes, while
    // different sizes give unrelated content.
    std::mt19937 random(size);
    std::string content(size, '\0');
    for (auto& byte : content)
        byte = static_cast<char>(random());
    return content;
}

// The curl arguments that reach the server and print the answer's status.
std::vector<std::string> CurlArgs(const CollectionServer& server, const std::string& target,
                                  const std::vector<std::string>& extra) {
    // The body goes to /dev/null and -w prints the status, so standard output holds nothing but
    // the three digits. The empty "Expect:" stops curl from asking for a 100 Continue before a
    // large body. --connect-to changes only where curl connects: the Host header and the
    // certificate check still use the host in the URL.
    std::vector<std::string> args{
        "-sS",          "--http1.1",        "-H", "Expect:",   "--cacert", server.CaFile().string(),
        "--connect-to", server.ConnectTo(), "-o", "/dev/null", "-w",       "%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    const bool ipv6 = server.Host().find(':') != std::string::npos;
    args.push_back("https://" + (ipv6 ? "[" + server.Host() + "]" : server.Host()) + target);
    return args;
}

// Runs curl to its end and takes its standard output as the status, which works because of the -o
// and -w options set by CurlArgs. Tests that must act while curl still waits start a ChildProcess
// with the same arguments instead.
CurlResult Curl(const CollectionServer& server, const std::string& target,
                const std::vector<std::string>& extra = {}) {
    const auto result = TestSupport::RunProcess(kCurl, CurlArgs(server, target, extra));
    return {result.exitCode, result.out, result.err};
}

// Keeps the files to upload apart from the server's working directory, so nothing a test prepares
// can be mistaken for something the server wrote. Each test creates its server as a local object,
// which is destroyed before the fixture removes both directories.
class CollectionServerTest : public testing::Test {
  protected:
    // A file to upload, in its own directory so that its name is the one sent.
    fs::path File(const std::string& name, const std::string& content) {
        // A second call with the same name overwrites the first file, so a test that needs two
        // files at once must give them different names.
        const fs::path path = files_.Path() / name;
        WriteFile(path, content);
        return path;
    }

    CurlResult Upload(const CollectionServer& server, const std::string& target,
                      const fs::path& file, const std::vector<std::string>& extra = {}) {
        // With "@", curl sends the last component of the path as the file name of the part, which
        // is why File() creates the file under the wanted name.
        std::vector<std::string> args{"-F", "fileToUpload=@" + file.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Curl(server, target, args);
    }

    TempDirectory files_;
    TempDirectory work_;
};

TEST_F(CollectionServerTest, StoresTheUploadedFileWithTheRawQueryAndRecordsTheRequest) {
    CollectionServer server(work_.Path());
    // Large enough for many TLS records and reads; line breaks and dashes like a delimiter's.
    const std::string content = BinaryContent(3 * 1024 * 1024) + "\r\n--\r\n";
    // The escaped space and the empty last value would be lost or changed if the server decoded or
    // rebuilt the query. The test expects the text after "?" character for character.
    const std::string target = "/upload?id=7&name=a%20b&empty=";

    const auto result = Upload(server, target, File("events.csv", content));

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.status, "200");
    const auto stored = server.StoredFiles();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "events.csv");
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not three megabytes
    // of binary data.
    EXPECT_TRUE(stored[0].content == content)
        << "stored " << stored[0].content.size() << " bytes of " << content.size();
    EXPECT_EQ(stored[0].query, "id=7&name=a%20b&empty=");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, target);
    // rfind with position 0 can match only at the very start, so this is a starts-with check for
    // the request line.
    EXPECT_EQ(requests[0].bytes.rfind("POST " + target + " HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].bytes.find(content), std::string::npos);

    // The number in the output line is also the prefix of the stored file, so the first request,
    // 000001, is stored as 000001-events.csv.
    EXPECT_NE(server.Output().find("000001 POST " + target + " -> 200 stored " +
                                   (work_.Path() / "store" / "000001-events.csv").string() + "\n"),
              std::string::npos)
        << server.Output();
}

// Sends one request without a body and one with a body that is not multipart. The recorded bytes
// must hold the request line, the headers and the body unchanged, in the order the requests were
// made.
TEST_F(CollectionServerTest, RecordsEveryRequestExactlyAsReceived) {
    CollectionServer server(work_.Path());
    const std::string body = BinaryContent(100 * 1024);

    ASSERT_EQ(Curl(server, "/report?done=1").status, "200");
    ASSERT_EQ(Curl(server, "/raw",
                   {"-H", "X-Probe: one two", "--data-binary", "@" + File("body", body).string()})
                  .status,
              "200");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/report?done=1");
    // The first blank line must be the last four bytes of the record, which shows that nothing
    // follows the headers of a GET.
    EXPECT_EQ(requests[0].bytes.find("\r\n\r\n"), requests[0].bytes.size() - 4);
    EXPECT_NE(requests[0].bytes.find("\r\nHost: upload.test\r\n"), std::string::npos);

    const std::string& raw = requests[1].bytes;
    EXPECT_EQ(raw.rfind("POST /raw HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(raw.find("\r\nX-Probe: one two\r\n"), std::string::npos);
    EXPECT_NE(raw.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    ASSERT_GT(raw.size(), body.size());
    // Checks the end of the record from the four bytes of the blank line onward: this fixes where
    // the headers stop and compares every body byte after them.
    EXPECT_TRUE(raw.compare(raw.size() - body.size() - 4, std::string::npos, "\r\n\r\n" + body) ==
                0);
    EXPECT_TRUE(server.StoredFiles().empty()) << "a body that is not multipart is not stored";
}

// Multipart bodies written by hand, so that the content holds pieces of its own delimiter.
TEST_F(CollectionServerTest, StoresExactlyTheFilePartBetweenItsDelimiters) {
    CollectionServer server(work_.Path());
    std::string content;
    // The real delimiter is "\r\n--XYZ". Each round adds near misses: one that stops at "XY", a
    // "--XYZ" with no line break before it, and line breaks cut short. Chunk lengths run from 997
    // to 1009 bytes, so the near misses drift against any fixed read size.
    for (int i = 0; content.size() < 512 * 1024; ++i)
        content += BinaryContent(997 + i % 13) + "\r\n--XY" + "--XYZ" + "\r\n-" + "\r";
    content += "\r\n";  // a line break of its own right before the delimiter
    // The file part sits between two plain fields and after a preamble, so the server has to skip
    // parts on both sides of it. The line break before the closing "--XYZ" belongs to the
    // delimiter, while the one added to content above must be stored.
    const std::string body =
        "preamble\r\n--XYZ\r\n"
        "Content-Disposition: form-data; name=\"field\"\r\n\r\n"
        "value\r\n--XYZ\r\n"
        "Content-Disposition: form-data; name=\"f\"; filename=\"a \\\"q\\\".bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        content +
        "\r\n--XYZ\r\n"
        "Content-Disposition: form-data; name=\"after\"\r\n\r\n"
        "more\r\n--XYZ--\r\n";

    // The explicit Content-Type replaces the one curl would send with --data-binary, and its
    // boundary must match the one written into the body by hand.
    const auto result = Curl(server, "/up?q",
                             {"-H", "Content-Type: multipart/form-data; boundary=XYZ",
                              "--data-binary", "@" + File("body", body).string()});

    ASSERT_EQ(result.status, "200") << result.err;
    const auto stored = server.StoredFiles();
    ASSERT_EQ(stored.size(), 1u);
    // The header carries the quotes as \" and the stored name has them without the backslashes.
    EXPECT_EQ(stored[0].name, "a \"q\".bin");
    EXPECT_TRUE(stored[0].content == content)
        << "stored " << stored[0].content.size() << " bytes of " << content.size();
    EXPECT_EQ(stored[0].query, "q");
}

TEST_F(CollectionServerTest, StoresAFileWithAnUnsafeNameUnderAFixedName) {
    CollectionServer server(work_.Path());
    const fs::path file = File("data", "content");
    // Each pair is the name sent and the name expected in the store. A leading dot or a slash
    // makes the server fall back to "upload", so the sent name cannot pick a hidden file or
    // another directory.
    const std::vector<std::pair<std::string, std::string>> cases{{"plain.csv", "plain.csv"},
                                                                 {".hidden", "upload"},
                                                                 {"..", "upload"},
                                                                 {"dir/name.csv", "upload"}};
    for (const auto& c : cases) {
        const auto result =
            Curl(server, "/up", {"-F", "f=@" + file.string() + ";filename=" + c.first});
        ASSERT_EQ(result.status, "200") << result.err;
    }

    const auto stored = server.StoredFiles();
    ASSERT_EQ(stored.size(), cases.size());
    // Relies on StoredFiles() returning the uploads in the order they were sent, since results and
    // cases are matched by index.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(stored[i].name, cases[i].second) << cases[i].first;
        EXPECT_EQ(stored[i].content, "content") << cases[i].first;
    }
    for (const auto& entry : fs::directory_iterator(work_.Path() / "store"))
        EXPECT_EQ(entry.path().parent_path(), work_.Path() / "store");
}

TEST_F(CollectionServerTest, AnswersWithTheStatusOfTheModeAfterStoringTheUpload) {
    CollectionServer server(work_.Path());
    const fs::path file = File("events.csv", "a,b\r\n1,2\r\n");
    // The server stays up for the whole loop, so each new answer must take effect without a
    // restart.
    for (const std::string status : {"201", "204", "401", "500", "503"}) {
        server.SetAnswer("/upload", status);
        const auto result = Upload(server, "/upload", file);
        EXPECT_EQ(result.exitCode, 0) << status << ": " << result.err;
        EXPECT_EQ(result.status, status);
    }
    // Every one of the five uploads is stored, the ones answered with an error status included:
    // the mode changes the answer and not the storing.
    EXPECT_EQ(server.StoredFiles().size(), 5u);
    // 401 is third in the list above, hence request number 000003.
    EXPECT_NE(server.Output().find("000003 POST /upload -> 401 stored"), std::string::npos)
        << server.Output();
}

TEST_F(CollectionServerTest, HangKeepsTheClientWaitingWithTheHeadersRecorded) {
    CollectionServer server(work_.Path());
    server.SetAnswer("/upload", "hang");
    TestSupport::ChildProcess curl(
        kCurl, CurlArgs(server, "/upload",
                        {"--max-time", "3", "-F", "fileToUpload=@" + File("e.csv", "x").string()}));

    // The request must show up in the record while curl is still waiting. Reading Requests()
    // before this wait could find nothing, as curl runs in parallel.
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));
    const auto requests = server.Requests();
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_NE(requests[0].bytes.find("\r\nContent-Type: multipart/form-data; boundary="),
              std::string::npos);

    const auto result = curl.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(result);
    // Exit code 28 means curl gave up by itself after three seconds. A server that answered or
    // closed the connection would lead to another code.
    EXPECT_EQ(result->exitCode, kCurlTimedOut) << result->err;
    EXPECT_TRUE(server.StoredFiles().empty());
    EXPECT_NE(server.Output().find("000001 POST /upload -> hang\n"), std::string::npos);
}

TEST_F(CollectionServerTest, StoreHangStoresTheUploadAndNeverAnswers) {
    CollectionServer server(work_.Path());
    server.SetAnswer("/upload", "store-hang");

    // Unlike "hang", this mode takes the whole upload first, so the file is in the store although
    // the client sees the same time-out.
    const auto result = Upload(server, "/upload", File("e.csv", "content"), {"--max-time", "2"});

    EXPECT_EQ(result.exitCode, kCurlTimedOut) << result.err;
    const auto stored = server.StoredFiles();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].content, "content");
}

TEST_F(CollectionServerTest, ResetFailsTheClientHalfwayThroughTheBody) {
    CollectionServer server(work_.Path());
    server.SetAnswer("/upload", "reset");
    // Large enough that the body is still on its way when the server cuts the connection.
    const std::string content = BinaryContent(4 * 1024 * 1024);

    const auto result = Upload(server, "/upload", File("big.bin", content));

    EXPECT_TRUE(result.exitCode == kCurlSendFailed || result.exitCode == kCurlReceiveFailed)
        << result.exitCode << ": " << result.err;
    EXPECT_TRUE(server.StoredFiles().empty());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Skips the blank line, so that only body bytes are counted. The multipart body is longer than
    // the file itself, so a count below the file's size proves that the record stops early.
    const auto bodyStart = requests[0].bytes.find("\r\n\r\n") + 4;
    const auto bodyRecorded = requests[0].bytes.size() - bodyStart;
    EXPECT_GT(bodyRecorded, 0u);
    EXPECT_LT(bodyRecorded, content.size());
}

// Order of precedence, strongest first: a line of the answers file with path and file name, a line
// with the path alone, the --answer option, then 200. The steps add one level at a time and
// finally clear the file, which brings the option's 401 back.
TEST_F(CollectionServerTest, AnswersFileIsReadAgainAtEveryRequestAndFileNamesComeFirst) {
    CollectionServer server(work_.Path(), {.extraArgs = {"--answer", "/up=401"}});
    const fs::path special = File("special.csv", "s");
    const fs::path other = File("other.csv", "o");

    EXPECT_EQ(Upload(server, "/up", other).status, "401") << "the command line's answer";
    EXPECT_EQ(Curl(server, "/elsewhere").status, "200") << "the default";
    server.SetAnswer("/up", "500");
    EXPECT_EQ(Upload(server, "/up", other).status, "500") << "the file beats the command line";
    server.SetAnswer("/up", "special.csv", "201");
    EXPECT_EQ(Upload(server, "/up", special).status, "201") << "the file name beats the path";
    EXPECT_EQ(Upload(server, "/up", other).status, "500");
    EXPECT_EQ(Curl(server, "/up").status, "500") << "a request without a file goes by its path";
    server.ClearAnswers();
    EXPECT_EQ(Upload(server, "/up", special).status, "401");

    // "hang-on" is not a known mode, so the line for special.csv is dropped and the upload falls
    // back to the path's 204. The bad lines do not stop the valid one from counting.
    WriteFile(work_.Path() / "answers.txt",
              "# comment\n\n/up 204\nnot a line\n/up special.csv hang-on\n");
    EXPECT_EQ(Upload(server, "/up", special).status, "204") << "only the lines that parse";
}

TEST_F(CollectionServerTest, RefusesBodiesAndHeadsItDoesNotRead) {
    CollectionServer server(work_.Path());
    const fs::path body = File("body", "data");
    // curl reads the header from a file through "-H @", which keeps the 71,680 character value off
    // the command line.
    const fs::path bigHeader = File("header", "X-Big: " + std::string(70 * 1024, 'h') + "\r\n");

    EXPECT_EQ(Curl(server, "/chunked",
                   {"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + body.string()})
                  .status,
              "411");
    EXPECT_EQ(Curl(server, "/big", {"-H", "@" + bigHeader.string()}).status, "431");
    EXPECT_EQ(Curl(server, "/after").status, "200") << "the server serves on";
}

TEST_F(CollectionServerTest, ServesAnotherConnectionWhileOneHangs) {
    CollectionServer server(work_.Path());
    server.SetAnswer("/hang", "hang");
    // Twenty seconds keep this client connected while the upload below runs. The wait that follows
    // makes sure that its request has reached the server first.
    TestSupport::ChildProcess hanging(kCurl, CurlArgs(server, "/hang", {"--max-time", "20"}));
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));

    EXPECT_EQ(Upload(server, "/upload", File("e.csv", "x")).status, "200");
    EXPECT_EQ(server.StoredFiles().size(), 1u);
}

// What a scanner found in a body fed to it in the given pieces.
struct ScanResult {
    std::optional<std::string> fileName;
    std::string content;
    bool fileComplete = false;
    bool finished = false;
};

// Feeds the pieces in order to one scanner and reads its state after the last one. The leading
// "::" picks the namespace CollectionServer, because the plain name means the TestSupport class
// here. The boundary "XYZ" must match the one FilePart and FieldPart write.
ScanResult Scan(const std::vector<std::string_view>& pieces) {
    ScanResult result;
    ::CollectionServer::MultipartScanner scanner(
        "XYZ", [&](std::string_view content) { result.content += content; });
    for (const auto piece : pieces)
        scanner.Feed(piece);
    result.fileName = scanner.FileName();
    result.fileComplete = scanner.FileComplete();
    result.finished = scanner.Finished();
    return result;
}

// The final line break is the start of the next delimiter and not part of the content, so a file
// counts as complete only once another "--XYZ" line follows. The name is inserted as it is: a case
// with quotes in it has to escape them itself.
std::string FilePart(const std::string& fileName, const std::string& content) {
    return "--XYZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + fileName +
           "\"\r\nContent-Type: text/csv\r\n\r\n" + content + "\r\n";
}

std::string FieldPart(const std::string& value) {
    return "--XYZ\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\n" + value + "\r\n";
}

struct MultipartCase {
    const char* label;
    std::string body;
    // Empty when the body has no part with a file name.
    std::optional<std::string> fileName;
    std::string content;  // what the handler gets; checked when the file is complete
    bool fileComplete;
    // True once the scanner needs no more input, which is not the same as success: a body broken
    // after a delimiter is finished with an incomplete file.
    bool finished;
};

// Lets GoogleTest print the label as the parameter's value instead of a dump of the object's
// bytes.
std::ostream& operator<<(std::ostream& out, const MultipartCase& c) {
    return out << c.label;
}

class MultipartScannerTest : public testing::TestWithParam<MultipartCase> {};

TEST_P(MultipartScannerTest, FindsTheFirstFilePartHoweverTheBodyIsSplit) {
    const MultipartCase& c = GetParam();
    const std::string_view body = c.body;
    std::vector<std::vector<std::string_view>> splits{{body}};
    // Both ends are included, so the scanner is also fed empty pieces. A body of 10 bytes gives 11
    // splits in two, plus the whole body and the one cut into single bytes.
    for (std::size_t at = 0; at <= body.size(); ++at)
        splits.push_back({body.substr(0, at), body.substr(at)});
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < body.size(); ++at)
        bytes.push_back(body.substr(at, 1));
    splits.push_back(bytes);

    for (std::size_t i = 0; i < splits.size(); ++i) {
        const ScanResult result = Scan(splits[i]);
        // Entry 0 is the whole body and the last one the single bytes. In between, the cut
        // position is the index less one: entry 1 is cut at 0, entry 2 after the first byte.
        const std::string where = i == 0                   ? "whole"
                                  : i + 1 == splits.size() ? "byte by byte"
                                                           : "split at " + std::to_string(i - 1);
        // Asserts end the test at the first split that fails, so one defect does not repeat itself
        // for every position in the body.
        ASSERT_EQ(result.fileName, c.fileName) << where;
        ASSERT_EQ(result.fileComplete, c.fileComplete) << where;
        ASSERT_EQ(result.finished, c.finished) << where;
        if (c.fileComplete) {
            ASSERT_EQ(result.content, c.content) << where;
        }
    }
}

// A delimiter needs a line break before it and either a line break or "--" after it. "--XY-Z--XYZ"
// is therefore content, as its "--XYZ" stands mid-line, while "\r\n--XYZ-y" and "--XYZxx" end the
// scan with the file incomplete. "FileNotClosed" has no second delimiter at all, so the scanner is
// still waiting for one.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MultipartScannerTest,
    testing::Values(
        MultipartCase{"OneFile", FilePart("a.csv", "1,2\r\n3,4") + "--XYZ--\r\n", "a.csv",
                      "1,2\r\n3,4", true, true},
        MultipartCase{"EmptyFile", FilePart("a.csv", "") + "--XYZ--\r\n", "a.csv", "", true, true},
        MultipartCase{"ContentLikeTheDelimiter",
                      FilePart("a.csv", "-\r\n--XY\r\n-\r\r\n--XY-Z--XYZ\r\n") + "--XYZ--\r\n",
                      "a.csv", "-\r\n--XY\r\n-\r\r\n--XY-Z--XYZ\r\n", true, true},
        MultipartCase{"DelimiterInTheContent", FilePart("a.csv", "x\r\n--XYZ-y") + "--XYZ--\r\n",
                      "a.csv", "", false, true},
        MultipartCase{"ContentEndingInADelimiterPrefix",
                      FilePart("a.csv", "x\r\n--XY\r\n\r\n") + "--XYZ--\r\n", "a.csv",
                      "x\r\n--XY\r\n\r\n", true, true},
        MultipartCase{"FieldsAndPreambleAround",
                      "preamble\r\n" + FieldPart("v") + FilePart("a.csv", "data") + FieldPart("w") +
                          "--XYZ--\r\nepilogue",
                      "a.csv", "data", true, true},
        MultipartCase{"PartWithoutHeadersFirst",
                      "--XYZ\r\n\r\nbare\r\n" + FilePart("a.csv", "data") + "--XYZ--\r\n", "a.csv",
                      "data", true, true},
        MultipartCase{"SecondFileSkipped",
                      FilePart("a.csv", "first") + FilePart("b.csv", "second") + "--XYZ--\r\n",
                      "a.csv", "first", true, true},
        MultipartCase{"EscapedQuoteInFileName", FilePart("a \\\"b\\\".csv", "data") + "--XYZ--\r\n",
                      "a \"b\".csv", "data", true, true},
        MultipartCase{"NoFilePart", FieldPart("v") + "--XYZ--\r\n", std::nullopt, "", false, true},
        MultipartCase{"FileNotClosed", FilePart("a.csv", "data"), "a.csv", "", false, false},
        MultipartCase{"BrokenAfterTheDelimiter", FilePart("a.csv", "data") + "--XYZxx", "a.csv", "",
                      false, true}),
    [](const auto& info) { return std::string(info.param.label); });

struct HeadCase {
    const char* label;
    // Request line and headers without the blank line that ends them, which is the form
    // ParseRequestHead takes.
    std::string text;
    std::string path;
    std::string query;
    std::uint64_t contentLength;
    std::string boundary;
    bool expectsContinue;
};

std::ostream& operator<<(std::ostream& out, const HeadCase& c) {
    return out << c.label;
}

class RequestHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(RequestHeadTest, ReadsWhatTheServerActsOn) {
    const HeadCase& c = GetParam();
    const auto parsed = ::CollectionServer::ParseRequestHead(c.text);
    // A refusal of 0 means the head was accepted; otherwise it is the HTTP status to answer with.
    EXPECT_EQ(parsed.refusal, 0);
    EXPECT_EQ(parsed.head.path, c.path);
    EXPECT_EQ(parsed.head.query, c.query);
    EXPECT_EQ(parsed.head.contentLength, c.contentLength);
    EXPECT_EQ(parsed.head.boundary, c.boundary);
    EXPECT_EQ(parsed.head.expectsContinue, c.expectsContinue);
}

// The query starts at the first "?", so "/a?b=c?d" splits into "/a" and "b=c?d". "Upload" covers a
// header name in lower case, blanks around the number and a quoted boundary. A boundary counts
// only for multipart/form-data, and a repeated Content-Length is accepted when both values agree.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHeadTest,
    testing::Values(
        HeadCase{"GetWithQuery", "GET /a?b=c?d HTTP/1.1\r\nHost: x", "/a", "b=c?d", 0, "", false},
        HeadCase{"Upload",
                 "POST /u HTTP/1.1\r\ncontent-length:  12 \r\nContent-Type: multipart/form-data; "
                 "charset=utf-8; boundary=\"a b\"\r\nExpect: 100-continue",
                 "/u", "", 12, "a b", true},
        HeadCase{"BoundaryOfAnotherType",
                 "POST /u HTTP/1.1\r\nContent-Type: text/plain; boundary=x", "/u", "", 0, "",
                 false},
        HeadCase{"SameLengthTwice", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3",
                 "/", "", 3, "", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RequestHead, RefusesWhatItCannotRead) {
    // Two lengths that differ are refused, because the end of the body would be ambiguous, while
    // equal ones pass in the cases above. The last three cases lack a version, name an unsupported
    // one and have a header without a colon.
    const std::vector<std::pair<std::string, int>> cases{
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked", 411},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4", 400},
        {"POST / HTTP/1.1\r\nContent-Length: -1", 400},
        {"GET /", 400},
        {"GET / HTTP/2", 400},
        {"GET / HTTP/1.1\r\nHost", 400}};
    for (const auto& [text, status] : cases)
        EXPECT_EQ(::CollectionServer::ParseRequestHead(text).refusal, status) << text;
}

struct CertificateCase {
    const char* label;
    std::string host;
    std::string certificate;
    // The exit code expected from curl, where 0 means that it accepted the certificate and got an
    // answer.
    int curlExit;
};

std::ostream& operator<<(std::ostream& out, const CertificateCase& c) {
    return out << c.label;
}

class CollectionServerCertificates : public testing::TestWithParam<CertificateCase> {};

TEST_P(CollectionServerCertificates, ClientTrustingTheCaFileChecksTheCertificate) {
    const CertificateCase& c = GetParam();
    // Declared before the server so that it is destroyed after it, and the directory outlives the
    // process that writes to it.
    TempDirectory work;
    CollectionServer::Options options;
    options.host = c.host;
    options.certificate = c.certificate;
    CollectionServer server(work.Path(), options);

    const auto result = Curl(server, "/");

    EXPECT_EQ(result.exitCode, c.curlExit) << result.err;
    // A client that rejects the certificate stops during the handshake, before it sends any HTTP,
    // so the server has no request to record.
    EXPECT_EQ(server.Requests().size(), c.curlExit == 0 ? 1u : 0u);
}

// The good certificate has to hold for a host name and for both kinds of address. The three
// failing cases keep the host upload.test, so that the certificate is the one thing that differs
// from "Good".
INSTANTIATE_TEST_SUITE_P(Kinds, CollectionServerCertificates,
                         testing::Values(CertificateCase{"Good", "upload.test", "good", 0},
                                         CertificateCase{"GoodForIpv4", "127.0.0.1", "good", 0},
                                         CertificateCase{"GoodForIpv6", "::1", "good", 0},
                                         CertificateCase{"WrongHost", "upload.test", "wrong-host",
                                                         kCurlPeerFailedVerification},
                                         CertificateCase{"Expired", "upload.test", "expired",
                                                         kCurlPeerFailedVerification},
                                         CertificateCase{"Untrusted", "upload.test", "untrusted",
                                                         kCurlPeerFailedVerification}),
                         [](const auto& info) { return std::string(info.param.label); });

// Starts the binary directly and not through the CollectionServer helper, because the test needs
// the process itself: its first output line, a signal sent to it and its exit code.
TEST(CollectionServerProcess, StopsWithExitCodeZeroOnSigtermWhileAConnectionHangs) {
    TempDirectory work;
    TestSupport::ChildProcess server(TestSupport::BinaryPath("norvak-collection-server"),
                                     {"--ca-out", (work.Path() / "ca.pem").string(), "--record",
                                      work.Path().string(), "--answer", "/hang=hang"});
    // Waits for a line break so that the port is not read from a line that has only partly
    // arrived.
    ASSERT_TRUE(server.WaitForOutput("\n", std::chrono::seconds(30))) << server.Err();
    const std::string listening = server.Out();
    ASSERT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0u) << listening;
    const std::string port = listening.substr(23, listening.find('\n') - 23);
    TestSupport::ChildProcess curl(kCurl, {"-sS", "--cacert", (work.Path() / "ca.pem").string(),
                                           "--connect-to", "upload.test:443:127.0.0.1:" + port,
                                           "--max-time", "60", "https://upload.test/hang"});
    // The signal must come only after the server has taken up the hanging request; sent earlier,
    // it would test an idle server.
    ASSERT_TRUE(server.WaitForOutput("-> hang", std::chrono::seconds(10))) << server.Out();

    server.Signal(SIGTERM);

    const auto result = server.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(result) << "the server did not stop";
    EXPECT_EQ(result->exitCode, 0) << result->err;
    // curl's own limit is 60 seconds, so an end within 10 shows that the stopping server dropped
    // the connection. The exact code is left open, as it depends on how curl sees the connection
    // close.
    const auto client = curl.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(client) << "the hanging client was not let go";
    EXPECT_NE(client->exitCode, 0);
}

TEST(CollectionServerProcess, BadUsageExitsWithTwo) {
    // 65536 is one above the highest port, "/no-mode" has no "=", "20" is a digit short of a
    // status, and "--store" comes without its value.
    const std::vector<std::vector<std::string>> cases{
        {"--port", "http"},         {"--port", "65536"},
        {"--certificate", "bogus"}, {"--answer", "/no-mode"},
        {"--answer", "/x=maybe"},   {"--answer", "/x=20"},
        {"--host", "a.test,DNS:b"}, {"--host", ""},
        {"--unknown", "x"},         {"--store"}};
    for (const auto& args : cases) {
        const auto result =
            TestSupport::RunProcess(TestSupport::BinaryPath("norvak-collection-server"), args);
        // "--store" stands alone in its case, so the second argument is printed only where there
        // is one.
        EXPECT_EQ(result.exitCode, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
        // With nothing on standard output, the server cannot have announced a port, so it gave up
        // before it was listening.
        EXPECT_TRUE(result.out.empty());
    }
}

}  // namespace
