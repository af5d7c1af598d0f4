// The libcurl client against the project's collection server: the bytes that arrive, the
// statuses that come back, every way a transfer fails, and the abort event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_client.h"
#include "platform/types/unique_fd.h"
#include "tests/support/collection_server.h"
#include "tests/support/temp_root.h"

namespace Platform::Http {
namespace {

using namespace std::chrono_literals;
using TestSupport::CollectionServer;

// A loopback port with a socket bound to it: connections are refused, or, when it listens,
// the kernel completes them but nobody ever answers, so the TLS handshake never ends.
class LoopbackPort {
  public:
    // The address is zeroed, so the bind asks for port 0 and the kernel picks a free one. Holding
    // the socket keeps other programs from taking the port while a test relies on nobody answering
    // there.
    explicit LoopbackPort(bool listening)
        : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Reads back the port the kernel chose; before this call the address still holds 0.
        EXPECT_EQ(::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        if (listening) {
            // Nothing accepts these connections. The kernel completes the TCP connect for as many
            // as fit the backlog, so the client gets past connecting and waits for a TLS answer.
            EXPECT_EQ(::listen(socket_.Get(), 4), 0);
        }
        port_ = ntohs(address.sin_port);
    }
    std::string ConnectTo() const { return "upload.test:443:127.0.0.1:" + std::to_string(port_); }

  private:
    Platform::UniqueFd socket_;
    int port_ = 0;
};

// Only a view: the string must live, unchanged, until the request that uses it has been sent.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A literal's own bytes, without its terminating zero (a temporary string would not outlive the
// request).
template <std::size_t N>
std::span<const std::uint8_t> Bytes(const char (&text)[N]) {
    // N counts the terminating zero: for "xyz" it is 4 and the span has 3 bytes.
    return {reinterpret_cast<const std::uint8_t*>(text), N - 1};
}

// A file's content mapped read-only, as the uploader maps the file it sends: the only kind of
// piece whose sent pages may be released.
class MappedFile {
  public:
    // The content must not be empty, as mmap refuses a length of 0. The mapping outlives the
    // descriptor, which closes when the constructor ends.
    MappedFile(const std::filesystem::path& path, const std::string& content)
        : size_(content.size()) {
        // The temporary stream closes here, so the whole content is in the file before it is
        // mapped.
        std::ofstream(path, std::ios::binary) << content;
        const Platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.Get(), 0);
        EXPECT_NE(data_, MAP_FAILED);
    }
    ~MappedFile() {
        if (data_ != MAP_FAILED)
            ::munmap(data_, size_);
    }
    // The destructor unmaps the pages, so a copy would unmap them a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The piece points into the mapping, so this object must outlive the Send. The true marks its
    // pages as releasable: nothing writes to the mapping, so a dropped page can be read again from
    // the file.
    BodyPiece Piece() const { return {{static_cast<const std::uint8_t*>(data_), size_}, true}; }

  private:
    std::size_t size_;
    void* data_ = MAP_FAILED;
};

// Keeps the blank line that ends the head, hence the 4 for its two line breaks. The request must
// contain that blank line.
std::string HeadOf(const TestSupport::ReceivedRequest& request) {
    return request.bytes.substr(0, request.bytes.find("\r\n\r\n") + 4);
}

class HttpClientTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the library is initialised before any
    // client is made.
    static void SetUpTestSuite() { ASSERT_TRUE(InitializeHttpLibrary()); }

    std::filesystem::path ServerDirectory() const { return root_.Path() / "server"; }

    // Trusts the server's authority and reaches it; failures give up after a second.
    static ClientSettings SettingsFor(const CollectionServer& server) {
        // One second each for connecting and for standing still keeps the failure tests short.
        // Tests that need a longer wait override these fields.
        return {.caFile = server.CaFile().string(),
                .connectTo = server.ConnectTo(),
                .connectTimeout = 1s,
                .stallTimeout = 1s};
    }

    static Request Post(const std::string& target, std::vector<BodyPiece> body) {
        // The boundary must match the one written into the part heads and tails of the tests.
        // Moving the body moves only the list of pieces; the bytes still belong to the caller.
        return {.method = Method::Post,
                .host = "upload.test",
                .target = target,
                .userAgent = "NorvakTest/1.0",
                .headers = {"Content-Type: multipart/form-data; boundary=b0undary"},
                .body = std::move(body)};
    }

    static Request Get(const std::string& target) {
        return {.method = Method::Get,
                .host = "upload.test",
                .target = target,
                .userAgent = "NorvakTest/1.0",
                .headers = {},
                .body = {}};
    }

    // A failed transfer has no status, is not an abort and carries an error text. The three
    // together set it apart from an answer such as 500 and from a transfer ended by the event.
    static void ExpectFailed(const Response& response) {
        EXPECT_EQ(response.status, std::nullopt);
        EXPECT_FALSE(response.aborted);
        EXPECT_NE(response.error, "");
    }

    TestSupport::TempMachineRoot root_;
};

TEST_F(HttpClientTest, PostGoesOutByteForByte) {
    CollectionServer server(ServerDirectory());
    const std::string partHead =
        "--b0undary\r\nContent-Disposition: form-data; name=\"fileToUpload\"; "
        "filename=\"events.csv\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string content = "a,b,c\r\n1,2,3\r\n";
    const std::string tail = "\r\n--b0undary--\r\n";
    // The target keeps its dot segments and escapes: nothing normalises or re-encodes it.
    const std::string target = "/a/../x%20y.php?Name=Model%207%20%26%20Co&Id=%7Bab%7D";
    // Declared before the client and kept to the end of the test, since the request reads straight
    // from its pages.
    const MappedFile file(root_.Path() / "events.csv", content);
    const auto client = MakeClient(SettingsFor(server));

    // The body is three pieces in order: the part head, the mapped file and the closing boundary.
    // The null event means this transfer cannot be aborted.
    const Response response =
        client->Send(Post(target, {{Bytes(partHead)}, file.Piece(), {Bytes(tail)}}), nullptr);

    EXPECT_EQ(response.status, 200) << response.error;
    const auto requests = server.Requests();
    // Must stop the test when the count is wrong, because the next check indexes the first
    // request.
    ASSERT_EQ(requests.size(), 1u) << server.Output();
    const std::string body = partHead + content + tail;
    // Compares the entire request, so an extra header, another header order or a changed escape
    // fails the test. The length is the sum of the three pieces.
    EXPECT_EQ(requests[0].bytes,
              "POST " + target +
                  " HTTP/1.1\r\nHost: upload.test\r\nUser-Agent: NorvakTest/1.0\r\n"
                  "Content-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    const auto stored = server.StoredFiles();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "events.csv");
    EXPECT_EQ(stored[0].content, content);
}

// Without a Content-Type of the caller's, libcurl would add a form type of its own.
TEST_F(HttpClientTest, PostAndGetCarryOnlyTheCallersHeaders) {
    CollectionServer server(ServerDirectory());
    const auto client = MakeClient(SettingsFor(server));
    // The literal matters: the request keeps only a view of the bytes, and a literal lives as long
    // as the program does.
    Request post = Post("/plain", {{Bytes("xyz")}});
    post.headers.clear();
    // With no user agent given, the header must be left out altogether, as the expected bytes
    // below show.
    post.userAgent.clear();
    Request get = Get("/uploadcomplete.php?GUID=%7B1%7D&Files=a%2Cb");

    EXPECT_EQ(client->Send(post, nullptr).status, 200);
    // The same client sends both requests, so nothing of the POST may stay behind: the GET must go
    // out without a Content-Length or a body.
    EXPECT_EQ(client->Send(get, nullptr).status, 200);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u) << server.Output();
    EXPECT_EQ(requests[0].bytes,
              "POST /plain HTTP/1.1\r\nHost: upload.test\r\nContent-Length: 3\r\n\r\nxyz");
    EXPECT_EQ(requests[1].bytes, "GET " + get.target +
                                     " HTTP/1.1\r\nHost: upload.test\r\n"
                                     "User-Agent: NorvakTest/1.0\r\n\r\n");
}

TEST_F(HttpClientTest, Ipv6HostIsNamedInBrackets) {
    CollectionServer server(ServerDirectory(),
                            {.host = "fd00::7", .certificate = "good", .extraArgs = {}});
    const auto client = MakeClient(SettingsFor(server));
    Request get = Get("/report");
    // Given without brackets. The Host line needs them, because the address's own colons would
    // otherwise run into the one that introduces a port.
    get.host = "fd00::7";

    const Response response = client->Send(get, nullptr);

    EXPECT_EQ(response.status, 200) << response.error;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << server.Output();
    EXPECT_EQ(requests[0].bytes,
              "GET /report HTTP/1.1\r\nHost: [fd00::7]\r\nUser-Agent: NorvakTest/1.0\r\n\r\n");
}

// Past 1 MiB libcurl would ask for 100-continue and wait for it before sending the body.
TEST_F(HttpClientTest, LargeBodyGoesWithoutExpect) {
    CollectionServer server(ServerDirectory());
    const std::string partHead =
        "--b0undary\r\nContent-Disposition: form-data; name=\"fileToUpload\"; "
        "filename=\"large.csv\"\r\n\r\n";
    // 9 MiB plus 17 bytes is 9437201 bytes: well past the 1 MiB limit, and not a whole number of
    // pages, so the last page is only partly used.
    std::string content(9 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 23 bytes, which does not divide a page size. A page that was lost,
    // repeated, swapped or zeroed therefore changes the content.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 23);
    const std::string tail = "\r\n--b0undary--\r\n";
    // Its pages are released as they go out, and what arrives is still the file.
    const MappedFile file(root_.Path() / "large.csv", content);
    const auto client = MakeClient(SettingsFor(server));

    const Response response =
        client->Send(Post("/large", {{Bytes(partHead)}, file.Piece(), {Bytes(tail)}}), nullptr);

    EXPECT_EQ(response.status, 200) << response.error;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << server.Output();
    // Only the head is searched and printed, so a failure does not put 9 MiB into the test output.
    const std::string head = HeadOf(requests[0]);
    EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " +
                        std::to_string(partHead.size() + content.size() + tail.size()) + "\r\n"),
              std::string::npos)
        << head;
    const auto stored = server.StoredFiles();
    ASSERT_EQ(stored.size(), 1u);
    // A plain boolean check, for the same reason: EXPECT_EQ would print both contents.
    EXPECT_TRUE(stored[0].content == content);
}

// Whatever the status, it is the answer: a redirect is not followed.
TEST_F(HttpClientTest, StatusPassesThrough) {
    CollectionServer server(ServerDirectory());
    const auto client = MakeClient(SettingsFor(server));
    const std::vector<std::string> statuses = {"200", "201", "401", "500", "302"};
    // The answers are registered by path before any request goes out, so "/status401" is answered
    // with 401 for the POST and the GET alike.
    for (const std::string& status : statuses)
        server.SetAnswer("/status" + status, status);
    for (const std::string& status : statuses) {
        const Response post = client->Send(Post("/status" + status, {{Bytes("body")}}), nullptr);
        EXPECT_EQ(post.status, std::stoi(status)) << post.error;
        // A 401 or a 500 is still a completed transfer, so the error text stays empty; it is kept
        // for transfers that brought no answer.
        EXPECT_EQ(post.error, "");
        const Response get = client->Send(Get("/status" + status), nullptr);
        EXPECT_EQ(get.status, std::stoi(status)) << get.error;
    }
    // Five statuses with two methods give 10 requests. A followed redirect would add to that.
    EXPECT_EQ(server.Requests().size(), 2 * statuses.size());
}

TEST_F(HttpClientTest, FailingServerGivesNoStatus) {
    CollectionServer server(ServerDirectory());
    server.SetAnswer("/hang", "hang");
    server.SetAnswer("/store-hang", "store-hang");
    server.SetAnswer("/reset", "reset");
    const LoopbackPort refusing(false);
    const LoopbackPort silent(true);
    // Large enough that the body is still on its way when the server resets the connection or
    // stops reading.
    const std::string large(8 * 1024 * 1024, 'x');
    struct Case {
        std::string name;
        std::string connectTo;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"connection refused", refusing.ConnectTo(), "/"},
        {"TLS handshake never answered", silent.ConnectTo(), "/"},
        {"no answer after the headers", server.ConnectTo(), "/hang"},
        {"no answer after the body", server.ConnectTo(), "/store-hang"},
        {"reset in the middle of the body", server.ConnectTo(), "/reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the destination changes from case to case. The connect limit also covers the TLS
        // handshake and ends the silent port's case; the stall limit ends the two where the server
        // stops answering.
        ClientSettings settings = SettingsFor(server);
        settings.connectTo = c.connectTo;
        const Response response =
            MakeClient(settings)->Send(Post(c.target, {{Bytes(large)}}), nullptr);
        ExpectFailed(response);
    }
}

// Only the host's certificate, signed by a trusted authority and valid now, lets a request
// through; the server's authority is trusted only with the CA file.
TEST_F(HttpClientTest, CertificateMustProveTheHost) {
    struct Case {
        std::string certificate;
        bool withCaFile;
        bool passes;
    };
    // "good" appears twice: the last row differs from the first only in the CA file, which shows
    // that the file is what makes the first one pass.
    const std::vector<Case> cases = {
        {"good", true, true},       {"wrong-host", true, false}, {"expired", true, false},
        {"untrusted", true, false}, {"good", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate + (c.withCaFile ? " with CA file" : " without CA file"));
        // The server of the previous round has been destroyed by now, so each case starts with an
        // empty directory and its own certificate.
        std::filesystem::remove_all(ServerDirectory());
        CollectionServer server(
            ServerDirectory(),
            {.host = "upload.test", .certificate = c.certificate, .extraArgs = {}});
        ClientSettings settings = SettingsFor(server);
        // Every case ends with the handshake, well before this; a second was too short for
        // the good certificate's handshake under ThreadSanitizer on a loaded machine.
        settings.connectTimeout = 10s;
        if (!c.withCaFile)
            settings.caFile.clear();
        const Response response = MakeClient(settings)->Send(Get("/"), nullptr);
        if (c.passes) {
            EXPECT_EQ(response.status, 200) << response.error;
        } else {
            ExpectFailed(response);
            // The refusal must come during the handshake, before any byte of the request has gone
            // out.
            EXPECT_TRUE(server.Requests().empty());
        }
    }
}

TEST_F(HttpClientTest, MissingCaFileTrustsNothingExtra) {
    CollectionServer server(ServerDirectory());
    ClientSettings settings = SettingsFor(server);
    // A CA file that cannot be opened must end in a failed transfer, not in one sent without the
    // check.
    settings.caFile = (ServerDirectory() / "no-such-ca.pem").string();

    ExpectFailed(MakeClient(settings)->Send(Get("/"), nullptr));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpClientTest, ProxyEnvironmentIsIgnored) {
    CollectionServer server(ServerDirectory());
    // Nothing listens on this port, so a transfer that went through the proxy would be refused and
    // the test would fail.
    const LoopbackPort dead(false);
    const std::string proxy =
        "http://127.0.0.1:" + dead.ConnectTo().substr(dead.ConnectTo().rfind(':') + 1);
    // Kept in a vector so that all the settings stay in force until the end of the test, past the
    // Send.
    std::vector<std::unique_ptr<TestSupport::ScopedEnvironment>> environment;
    // Both spellings, because libcurl reads the lower-case and the upper-case names; for plain
    // http it reads only the lower-case one.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "http_proxy"})
        environment.push_back(std::make_unique<TestSupport::ScopedEnvironment>(name, proxy));
    // Unset, because an exemption inherited from the machine could bypass the proxy and let the
    // test pass without proving anything.
    environment.push_back(
        std::make_unique<TestSupport::ScopedEnvironment>("NO_PROXY", std::nullopt));
    environment.push_back(
        std::make_unique<TestSupport::ScopedEnvironment>("no_proxy", std::nullopt));

    const Response response =
        MakeClient(SettingsFor(server))->Send(Post("/", {{Bytes("b")}}), nullptr);

    EXPECT_EQ(response.status, 200) << response.error;
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Set from another thread, the event ends the transfer in whatever phase it waits.
TEST_F(HttpClientTest, AbortEndsAWaitingTransferAtOnce) {
    CollectionServer server(ServerDirectory());
    server.SetAnswer("/hang", "hang");
    server.SetAnswer("/store-hang", "store-hang");
    const LoopbackPort silent(true);
    const std::string small = "small body";
    // Far more than the socket buffers hold: the server reads none of it, so sending stalls.
    const std::string large(64 * 1024 * 1024, 'x');
    struct Case {
        std::string name;
        std::string connectTo;
        std::string target;
        // A pointer, so that the 64 MiB body is not copied into the table; both strings outlive
        // it.
        const std::string* body;
    };
    const std::vector<Case> cases = {
        {"TLS handshake", silent.ConnectTo(), "/", &small},
        {"sending the body", server.ConnectTo(), "/hang", &large},
        {"waiting for the answer", server.ConnectTo(), "/store-hang", &small},
    };
    // Counts over all the cases because they share one server: the second case waits for 1
    // request, the third for 2. Only the setter thread changes it, and each setter is joined
    // before the next one starts.
    std::size_t recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSettings settings = SettingsFor(server);
        settings.connectTo = c.connectTo;
        // Far above the 2 seconds allowed below, so only the event can end the transfer in time.
        settings.connectTimeout = 60s;
        settings.stallTimeout = 60s;
        const auto client = MakeClient(settings);
        // A new event for each case, so that a set one does not carry over and stop the next
        // transfer before it starts.
        Platform::Event abort;
        std::chrono::steady_clock::time_point setAt;
        // The thread has to start before the Send, which blocks this one until the transfer ends.
        std::thread setter([&] {
            // For the server's cases the abort waits until the request has been seen there. The
            // silent port never gets as far as a request, so that case relies on the pause alone.
            if (c.connectTo == server.ConnectTo()) {
                EXPECT_TRUE(server.WaitForRequests(++recorded, 10s));
            }
            // Gives the transfer time to settle into the wait under test, such as filling the
            // socket buffers until sending stalls.
            std::this_thread::sleep_for(200ms);
            // Taken before the event is set, so the measured time covers the whole reaction of the
            // client.
            setAt = std::chrono::steady_clock::now();
            abort.Set();
        });

        const Response response = client->Send(Post(c.target, {{Bytes(*c.body)}}), &abort);
        // Taken before the join, so that waiting for the thread is not counted.
        const auto returnedAt = std::chrono::steady_clock::now();
        // Must come before setAt is read, since the other thread writes it, and before the thread
        // object goes away, because destroying an unjoined thread ends the program.
        setter.join();

        EXPECT_TRUE(response.aborted) << response.error;
        EXPECT_EQ(response.status, std::nullopt);
        EXPECT_LT(returnedAt - setAt, 2s);
    }
}

// An event set before the request sends nothing: the next request is the server's first.
TEST_F(HttpClientTest, AbortSetBeforeSendSendsNothing) {
    CollectionServer server(ServerDirectory());
    const auto client = MakeClient(SettingsFor(server));
    // Created already set, so the client meets the abort before it has anything to wait for.
    const Platform::Event abort(true);

    const Response response = client->Send(Post("/first", {{Bytes("b")}}), &abort);

    EXPECT_TRUE(response.aborted);
    EXPECT_EQ(response.status, std::nullopt);
    // The same client is used again, which also shows that an aborted request leaves it usable.
    EXPECT_EQ(client->Send(Get("/second"), nullptr).status, 200);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/second");
}

// A line break in a header would smuggle in headers of its own: such a request is refused.
TEST_F(HttpClientTest, RequestThatWouldChangeItsOwnShapeIsNotSent) {
    CollectionServer server(ServerDirectory());
    const auto client = MakeClient(SettingsFor(server));
    Request smuggling = Get("/first");
    // One list entry that would become two header lines on the wire, the second being "X-Injected:
    // 1".
    smuggling.headers = {"X-Name: a\r\nX-Injected: 1"};

    ExpectFailed(client->Send(smuggling, nullptr));

    // A valid request on the same client gives the server something to record; since it is the
    // only one there, the refused request never arrived.
    EXPECT_EQ(client->Send(Get("/second"), nullptr).status, 200);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/second");
}

}  // namespace
}  // namespace Platform::Http
