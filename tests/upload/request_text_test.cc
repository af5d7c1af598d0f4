// The texts of an upload request: URL splitting, query encoding, request target and the
// multipart part header.
#include "upload/request_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using NorvakNetworkTrackingService::BuildQueryString;
using NorvakNetworkTrackingService::CrackURL;
using NorvakNetworkTrackingService::kMultipartClosing;
using NorvakNetworkTrackingService::MultipartPartHeader;
using NorvakNetworkTrackingService::PercentEncode;
using NorvakNetworkTrackingService::RequestTarget;

struct CrackCase {
    std::wstring url;
    std::optional<std::pair<std::wstring, std::wstring>> expected;  // host and path
};

TEST(CrackURL, SplitsHostAndPathWhateverSchemeAndPort) {
    const std::vector<CrackCase> cases = {
        {L"https://upload.test/powerevents.php", {{L"upload.test", L"/powerevents.php"}}},
        {L"http://upload.test:8080/a/b.php", {{L"upload.test", L"/a/b.php"}}},
        {L"HTTPS://user:secret@upload.test:443/x", {{L"upload.test", L"/x"}}},
        {L"https://[::1]:8443/x", {{L"::1", L"/x"}}},
        {L"https://upload.test", {{L"upload.test", L""}}},
        {L"https://upload.test/a/../x", {{L"upload.test", L"/a/../x"}}},
        {L"https://upload.test/p.php?kept=1#dropped", {{L"upload.test", L"/p.php?kept=1"}}},
        {L"", std::nullopt},
        {L"ftp://upload.test/x", std::nullopt},
        {L"upload.test/x", std::nullopt},
        {L"https:///x", std::nullopt},
        {L"https://upload.test:44x3/x", std::nullopt},
        {L"https://[::1/x", std::nullopt},
        {L"https://upload.test/a b", std::nullopt},
        {L"https://upload.test/a\r\nX-Injected: 1", std::nullopt},
        {L"https://upload.test/\u00e4", std::nullopt},
    };
    for (const auto& [url, expected] : cases) {
        std::wstring host = L"untouched";
        std::wstring path = L"untouched";
        EXPECT_EQ(CrackURL(url, host, path), expected.has_value()) << url;
        if (expected) {
            EXPECT_EQ(host, expected->first) << url;
            EXPECT_EQ(path, expected->second) << url;
        } else {
            EXPECT_EQ(host, L"untouched") << url;
            EXPECT_EQ(path, L"untouched") << url;
        }
    }
}

TEST(QueryString, EncodesEveryByteButTheUnreservedOnes) {
    EXPECT_EQ(PercentEncode(L"Model 7 & Co"), "Model%207%20%26%20Co");
    EXPECT_EQ(PercentEncode(L"R:0,0,0,0|C:1"), "R%3A0%2C0%2C0%2C0%7CC%3A1");
    EXPECT_EQ(PercentEncode(L"aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(PercentEncode(L"{AB}=+/?"), "%7BAB%7D%3D%2B%2F%3F");
    EXPECT_EQ(PercentEncode(L"\u00c4\U0001F600"), "%C3%84%F0%9F%98%80");
    EXPECT_EQ(PercentEncode(L""), "");

    EXPECT_EQ(BuildQueryString({{L"SysVersion", L"2.1"}, {L"Country", L"AT"}}),
              "SysVersion=2.1&Country=AT");
    EXPECT_EQ(BuildQueryString({{L"Empty", L""}}), "Empty=");
    EXPECT_EQ(BuildQueryString({}), "");
}

TEST(QueryString, TargetIsPathQuestionMarkAndQuery) {
    EXPECT_EQ(RequestTarget(L"/powerevents.php", "A=1&B=2"), "/powerevents.php?A=1&B=2");
    EXPECT_EQ(RequestTarget(L"/powerevents.php", ""), "/powerevents.php?");
    EXPECT_EQ(RequestTarget(L"", ""), "/?");
    EXPECT_EQ(RequestTarget(L"/p.php?kept=1", "A=1"), "/p.php?kept=1?A=1");
}

TEST(Multipart, PartHeaderAndClosingAreTheFixedBytes) {
    EXPECT_EQ(MultipartPartHeader(L"ActivityLog_PowerEvents3.csv"),
              "--AaBbCc07x\r\n"
              "Content-Disposition: form-data; name=\"fileToUpload\"; "
              "filename=\"ActivityLog_PowerEvents3.csv\"\r\n"
              "Content-Type: application/octet-stream\r\n"
              "\r\n");
    EXPECT_EQ(kMultipartClosing, "\r\n--AaBbCc07x--\r\n");
    EXPECT_EQ(kMultipartClosing.size(), 17u);
    EXPECT_EQ(MultipartPartHeader(std::wstring(5000, L'x')).size(), 2047u);
}

}  // namespace
