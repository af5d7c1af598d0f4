// The requests the uploader hands to its HTTP client: target, host, headers and body of a
// posted file, and the report's GET.
#include <fcntl.h>
#include <unistd.h>

#include "tests/upload/uploader_fixture.h"

namespace UploadTest {
namespace {

using NorvakNetworkTrackingService::QueryParameters;
using Platform::Http::Method;

// The expected opening of the multipart body, byte for byte: the boundary after two dashes, and an
// empty line that separates the part's headers from the file's bytes. It is tied to one file name,
// so other names need an adjusted length.
const std::string kPartHeader =
    "--AaBbCc07x\r\n"
    "Content-Disposition: form-data; name=\"fileToUpload\"; "
    "filename=\"ActivityLog_PowerEvents3.csv\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";

class TransferTest : public UploaderFixture {
  protected:
    std::wstring FilePath(const std::string& name) const { return ExportPath(name).wstring(); }
    // Initialized after the base class, which has by then created the database and client that
    // MakeUploader hands over. These tests never start it, but call its methods on their own
    // thread.
    std::unique_ptr<ActivityLogDBUploader> uploader_ = MakeUploader();
};

TEST_F(TransferTest, PostCarriesTheFileBetweenPartHeaderAndClosing) {
    const std::string content = "GUID, Time\r\n'{X}', '2024-03-05 07:08:09'\r\n";
    WriteExportFile("ActivityLog_PowerEvents3.csv", content);
    // The space and ampersand show that values are escaped: "Model 7 & Co" must arrive as
    // Model%207%20%26%20Co, or the ampersand would begin a new parameter.
    QueryParameters parameters{{L"SysVersion", L"2.1.1024"},
                               {L"SystemModel", L"Model 7 & Co"},
                               {L"SystemManufacturer", L"Maker"},
                               {L"Country", L"AT"}};
    EXPECT_TRUE(uploader_->PostFileToDestination(L"https://upload.test/powerevents.php",
                                                 FilePath("ActivityLog_PowerEvents3.csv"),
                                                 parameters));
    // The call empties the caller's parameters, so they must be filled again before another
    // request.
    EXPECT_TRUE(parameters.empty());

    const auto requests = client_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const SentRequest& request = requests[0];
    EXPECT_EQ(request.method, Method::Post);
    EXPECT_EQ(request.host, "upload.test");
    EXPECT_EQ(request.target,
              "/powerevents.php?SysVersion=2.1.1024&SystemModel=Model%207%20%26%20Co"
              "&SystemManufacturer=Maker&Country=AT");
    EXPECT_EQ(request.headers,
              std::vector<std::string>{"Content-Type: multipart/form-data; boundary=AaBbCc07x"});
    EXPECT_EQ(request.body, kPartHeader + content + "\r\n--AaBbCc07x--\r\n");
    // The closing is 17 bytes long: CRLF (2), two dashes (2), AaBbCc07x (9), two dashes (2) and
    // CRLF (2).
    EXPECT_EQ(request.bodySize, kPartHeader.size() + content.size() + 17);
}

TEST_F(TransferTest, SchemeAndPortOfTheUrlDoNotChangeTheRequest) {
    WriteExportFile("ActivityLog_PowerEvents3.csv");
    for (const wchar_t* url :
         {L"http://upload.test/powerevents.php", L"https://upload.test:8443/powerevents.php"}) {
        QueryParameters none;
        EXPECT_TRUE(
            uploader_->PostFileToDestination(url, FilePath("ActivityLog_PowerEvents3.csv"), none));
    }
    const auto requests = client_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.host, "upload.test");
        // The port is gone from the host, and the question mark stays even without parameters.
        EXPECT_EQ(request.target, "/powerevents.php?");
    }
}

TEST_F(TransferTest, OnlyStatus200IsSuccess) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    // 201 and 204 fail although HTTP counts them as successes, and so does an answer without a
    // status.
    for (const auto& [answer, expected] :
         std::vector<std::pair<Platform::Http::Response, bool>>{{Status(200), true},
                                                                {Status(201), false},
                                                                {Status(204), false},
                                                                {Status(302), false},
                                                                {Status(500), false},
                                                                {NoStatus(), false}}) {
        client_->SetAnswer([answer](const SentRequest&, const Platform::Event*) { return answer; });
        QueryParameters none;
        EXPECT_EQ(uploader_->PostFileToDestination(L"https://upload.test/p",
                                                   FilePath("ActivityLog_PowerEvents.csv"), none),
                  expected)
            << (answer.status ? *answer.status : -1);
    }
}

TEST_F(TransferTest, NothingIsSentWithoutUrlOrFile) {
    WriteExportFile("ActivityLog_PowerEvents.csv");
    WriteExportFile("Empty.csv", "");
    // In turn: no URL, text that is no URL, a missing file, a file without bytes, and a directory
    // in place of a file.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"", FilePath("ActivityLog_PowerEvents.csv")},
        {L"not a url", FilePath("ActivityLog_PowerEvents.csv")},
        {L"https://upload.test/p", FilePath("Missing.csv")},
        {L"https://upload.test/p", FilePath("Empty.csv")},
        {L"https://upload.test/p", directory_.wstring()},
    };
    for (const auto& [url, path] : cases) {
        // One parameter is given so that the emptying can be seen on the failure paths too.
        QueryParameters parameters{{L"A", L"1"}};
        EXPECT_FALSE(uploader_->PostFileToDestination(url, path, parameters)) << url << path;
        EXPECT_TRUE(parameters.empty());
    }
    EXPECT_TRUE(client_->Requests().empty());
}

TEST_F(TransferTest, FileOfFourGibibytesGoesWithItsWholeLength) {
    // This is 4294967297 bytes. A length cut to 32 bits would come out as 1, so a narrowed size
    // can't pass.
    const std::uint64_t size = (std::uint64_t{4} << 30) + 1;
    { std::ofstream(ExportPath("ActivityLog_PowerEvents.csv")); }
    // truncate needs an existing file, hence the stream opened and closed just before. It extends
    // the file without any data being written.
    ASSERT_EQ(
        ::truncate(ExportPath("ActivityLog_PowerEvents.csv").c_str(), static_cast<off_t>(size)), 0);
    QueryParameters none;
    EXPECT_TRUE(uploader_->PostFileToDestination(L"https://upload.test/p",
                                                 FilePath("ActivityLog_PowerEvents.csv"), none));
    const auto requests = client_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // This name has 27 characters against the 28 of the one in kPartHeader, so the header is one
    // byte shorter.
    const std::uint64_t headerSize = kPartHeader.size() -
                                     std::string("ActivityLog_PowerEvents3.csv").size() +
                                     std::string("ActivityLog_PowerEvents.csv").size();
    EXPECT_EQ(requests[0].bodySize, headerSize + size + 17);
}

TEST_F(TransferTest, ReportIsAGetWithoutBodyAndReturnsTheStatus) {
    // Unlike a post, which comes down to true or false, the report hands back the status itself.
    client_->SetAnswer([](const SentRequest&, const Platform::Event*) { return Status(401); });
    QueryParameters parameters{{L"Result", L"R:0,0,0,0|C:1"}};
    EXPECT_EQ(
        uploader_->SendInfoToDestination(L"https://upload.test/uploadcomplete.php", parameters),
        401);
    EXPECT_TRUE(parameters.empty());
    const auto requests = client_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, Method::Get);
    EXPECT_EQ(requests[0].target, "/uploadcomplete.php?Result=R%3A0%2C0%2C0%2C0%7CC%3A1");
    EXPECT_TRUE(requests[0].headers.empty());
    EXPECT_EQ(requests[0].bodySize, 0u);

    client_->SetAnswer([](const SentRequest&, const Platform::Event*) { return NoStatus(); });
    QueryParameters none;
    // This request is sent but answered without a status. The next two fail before sending and
    // give the same -1, so the result doesn't tell the cases apart.
    EXPECT_EQ(uploader_->SendInfoToDestination(L"https://upload.test/x", none), -1);
    EXPECT_EQ(uploader_->SendInfoToDestination(L"", none), -1);
    EXPECT_EQ(uploader_->SendInfoToDestination(L"mailto:x", none), -1);
    // The two are the requests answered with 401 and with no status; the empty URL and the mailto
    // one added none.
    EXPECT_EQ(client_->Requests().size(), 2u);
}

}  // namespace
}  // namespace UploadTest
