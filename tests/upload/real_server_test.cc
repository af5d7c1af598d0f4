// The uploader through its real HTTPS client against the collection server: the bytes the
// server receives, and every kind of failing server leaving the file where the retry rules say.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/types/unique_fd.h"
#include "tests/support/collection_server.h"
#include "tests/support/registry_values.h"
#include "tests/upload/uploader_fixture.h"

namespace UploadTest {
namespace {

using namespace std::chrono_literals;
using TestSupport::CollectionServer;

// A loopback port that nothing listens on: bound, never listening, so connections are refused.
class RefusingPort {
  public:
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    int Port() const { return port_; }

  private:
    Platform::UniqueFd socket_;
    int port_ = 0;
};

class RealServerTest : public UploaderFixture {
  protected:
    // Points the transfer settings at the server, with short time-outs for the failing ones.
    void UseServer(const CollectionServer& server, const std::string& connectTo = "") {
        SetText(L"UploadConnectTo", connectTo.empty() ? server.ConnectTo() : connectTo);
        SetText(L"UploadCAFile", server.CaFile().string());
        SetDword(L"UploadConnectTimeoutSec", 2);
        SetDword(L"UploadStallTimeoutSec", 1);
    }
    static void SetText(const std::wstring& name, const std::string& value) {
        ASSERT_TRUE(Utils::WriteRegistryString(Utils::RegistryRoot::LocalMachine, kServiceCfgKey,
                                               name, std::wstring(value.begin(), value.end())));
    }
    static void SetDword(const std::wstring& name, std::uint32_t value) {
        ASSERT_EQ(Platform::Registry::SetValue(Platform::Registry::Root::LocalMachine,
                                               kServiceCfgKey, name, RegistryValues::DWord(value)),
                  Platform::Error::Success);
    }
    // An uploader whose requests go through the real client.
    std::unique_ptr<ActivityLogDBUploader> MakeRealUploader() {
        return std::make_unique<ActivityLogDBUploader>(kProductVersion, database_, 604800, 1, 100,
                                                       4, nullptr);
    }
    std::string FileContent(const std::string& name) const {
        std::ifstream file(ExportPath(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    std::filesystem::path ServerDirectory() const { return root_.Path() / "server"; }
};

TEST_F(RealServerTest, ServerReceivesThePostAndTheReportByteForByte) {
    CollectionServer server(ServerDirectory());
    server.SetAnswer("/powerevents.php", "500");  // keeps the file on disk to compare with
    UseServer(server);
    // Scheme and port of the URL play no part: the request goes to upload.test:443.
    SetUrl(L"ServerUploadURL_PowerEvents", L"http://upload.test:8080/powerevents.php");
    InsertPowerEvent(Yesterday());
    auto uploader = MakeRealUploader();
    uploader->BackgroundThreadDoWork();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u) << server.Output();
    const auto& post = requests[0];
    const std::string file = FileContent("_ActivityLog_PowerEvents.csv");
    ASSERT_FALSE(file.empty());
    const std::string partHeader =
        "--AaBbCc07x\r\nContent-Disposition: form-data; name=\"fileToUpload\"; "
        "filename=\"ActivityLog_PowerEvents.csv\"\r\nContent-Type: "
        "application/octet-stream\r\n\r\n";
    const std::string body = partHeader + file + "\r\n--AaBbCc07x--\r\n";
    const std::string head = post.bytes.substr(0, post.bytes.find("\r\n\r\n") + 4);
    EXPECT_EQ(post.bytes.substr(head.size()), body);
    EXPECT_EQ(post.target,
              "/powerevents.php?SysVersion=2.1.1024&SystemModel=Model%207%20%26%20Co"
              "&SystemManufacturer=Maker&Country=" +
                  std::string(post.target.substr(post.target.rfind('=') + 1)));
    // Exactly these header lines, in whatever order the client writes them.
    std::set<std::string> lines;
    std::size_t at = head.find("\r\n") + 2;
    while (at < head.size() - 2) {
        const std::size_t end = head.find("\r\n", at);
        lines.insert(head.substr(at, end - at));
        at = end + 2;
    }
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST " + post.target + " HTTP/1.1");
    EXPECT_EQ(lines,
              (std::set<std::string>{"Host: upload.test", "User-Agent: TesraNetworkTrackingService",
                                     "Content-Type: multipart/form-data; boundary=AaBbCc07x",
                                     "Content-Length: " + std::to_string(body.size())}));

    const auto stored = server.StoredFiles();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "ActivityLog_PowerEvents.csv");
    EXPECT_EQ(stored[0].content, file);

    const auto& report = requests[1];
    EXPECT_EQ(report.method, "GET");
    EXPECT_EQ(report.target.rfind("/uploadcomplete.php?SysVersion=2.1.1024&GUID=%7B", 0), 0u)
        << report.target;
    EXPECT_NE(report.target.find("&PowerEvents=R%3A0%2C0%2C0%2C0%7CC%3A-1"), std::string::npos);
    EXPECT_EQ(report.bytes, "GET " + report.target +
                                " HTTP/1.1\r\nHost: upload.test\r\nUser-Agent: "
                                "TesraNetworkTrackingService\r\n\r\n");
}

TEST_F(RealServerTest, EveryFailingServerMovesTheFileUpALevel) {
    struct Case {
        std::string name;
        std::string certificate;
        std::string answer;  // for the POST
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {"refused", "good", "200", true},
        {"hang", "good", "hang"},
        {"store-hang", "good", "store-hang"},
        {"reset", "good", "reset"},
        {"201", "good", "201"},
        {"204", "good", "204"},
        {"untrusted certificate", "untrusted", "200"},
        {"certificate for another host", "wrong-host", "200"},
        {"expired certificate", "expired", "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(ServerDirectory());
        CollectionServer server(
            ServerDirectory(),
            {.host = "upload.test", .certificate = c.certificate, .extraArgs = {}});
        server.SetAnswer("/powerevents.php", c.answer);
        RefusingPort refusing;
        UseServer(server,
                  c.refused ? "upload.test:443:127.0.0.1:" + std::to_string(refusing.Port()) : "");
        WriteExportFile("ActivityLog_PowerEvents.csv");
        auto uploader = MakeRealUploader();
        EXPECT_EQ(
            uploader->UploadTableFiles(L"https://upload.test/powerevents.php",
                                       ExportPath("ActivityLog_PowerEvents.csv").wstring(), true),
            -1);
        EXPECT_EQ(ExportFiles(), std::set<std::string>{"_ActivityLog_PowerEvents.csv"});
        std::filesystem::remove(ExportPath("_ActivityLog_PowerEvents.csv"));
    }
}

TEST_F(RealServerTest, StopAbortsAHangingTransferAtOnce) {
    CollectionServer server(ServerDirectory());
    server.SetAnswer("/powerevents.php", "hang");
    UseServer(server);
    SetDword(L"UploadStallTimeoutSec", 60);
    WriteExportFile("ActivityLog_PowerEvents.csv");
    auto uploader = MakeRealUploader();
    uploader->Start();
    ASSERT_TRUE(server.WaitForRequests(1, 10s));
    const auto stopping = std::chrono::steady_clock::now();
    uploader->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
    EXPECT_EQ(ExportFiles(), std::set<std::string>{"ActivityLog_PowerEvents.csv"});
    EXPECT_TRUE(FailureTexts().empty());
}

}  // namespace
}  // namespace UploadTest
