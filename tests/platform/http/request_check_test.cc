/*
 * Checks the rules a request must meet before it is sent, and the URL built from its host.
 * RequestProblem answers with an empty string for an acceptable request and a description
 * otherwise. The tests start from one good request and change a single part at a time, so a
 * refusal can only come from that part.
 */
#include "platform/http/request_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Http {
namespace {

Request GoodRequest() {
    Request request;
    request.method = Method::Post;
    request.host = "upload.test";
    // Dot segments and percent escapes are acceptable as they stand; the check refuses raw
    // characters and does not judge the path.
    request.target = "/a/../x%20y.php?Name=Model%207&GUID=%7Bab%7D";
    request.userAgent = "Agent/1.0 (test)";
    // The second header has a tab instead of a space after its colon: a tab is allowed in a value,
    // unlike a line break.
    request.headers = {"Content-Type: multipart/form-data; boundary=b", "X-Tab:\tvalue"};
    return request;
}

TEST(RequestCheckTest, AcceptsWhatTheUploaderSends) {
    EXPECT_EQ(RequestProblem(GoodRequest()), "");
    Request ipv6 = GoodRequest();
    ipv6.host = "fd00::1";
    EXPECT_EQ(RequestProblem(ipv6), "");
    Request get = GoodRequest();
    get.method = Method::Get;
    get.headers.clear();
    // An empty user agent is valid, while an empty host or target is not.
    get.userAgent.clear();
    EXPECT_EQ(RequestProblem(get), "");
}

// Each part goes out verbatim, so nothing in one may reach into another.
TEST(RequestCheckTest, RefusesPartsThatWouldChangeTheRequestsShape) {
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer, and so that the span in the request stays valid.
    static const std::uint8_t kByte = 0;
    struct Case {
        std::string name;
        void (*change)(Request&);
    };
    const std::vector<Case> cases = {
        {"empty host", [](Request& r) { r.host.clear(); }},
        {"host with a path", [](Request& r) { r.host = "evil.test/x?"; }},
        {"host with user info", [](Request& r) { r.host = "user@upload.test"; }},
        {"host with a port", [](Request& r) { r.host = "upload.test:8443"; }},
        {"IPv6 host already in brackets", [](Request& r) { r.host = "[fd00::1]"; }},
        {"target without its slash", [](Request& r) { r.target = "a.php"; }},
        {"empty target", [](Request& r) { r.target.clear(); }},
        {"target with a space", [](Request& r) { r.target = "/a b"; }},
        {"target with a line break",
         [](Request& r) { r.target = "/a HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /b"; }},
        {"target with DEL", [](Request& r) { r.target = "/a\x7f"; }},
        {"user agent with a line break", [](Request& r) { r.userAgent = "A\r\nX-Injected: 1"; }},
        {"header with a line break", [](Request& r) { r.headers.push_back("A: b\r\nC: d"); }},
        {"header with a lone line feed", [](Request& r) { r.headers.push_back("A: b\nC: d"); }},
        {"header without a colon", [](Request& r) { r.headers.push_back("Just text"); }},
        {"header with an empty name", [](Request& r) { r.headers.push_back(": value"); }},
        {"header name with a space", [](Request& r) { r.headers.push_back("Bad Name: value"); }},
        {"GET with a body",
         [](Request& r) {
             r.method = Method::Get;
             r.body.push_back({{&kByte, 1}});
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that changes do not add up and hide a part that is
        // wrongly accepted.
        Request request = GoodRequest();
        c.change(request);
        EXPECT_NE(RequestProblem(request), "") << c.name;
    }
}

TEST(RequestCheckTest, UrlNamesPort443WithIpv6InBrackets) {
    EXPECT_EQ(ServerUrl("upload.test"), "https://upload.test:443/");
    EXPECT_EQ(ServerUrl("192.0.2.7"), "https://192.0.2.7:443/");
    // The colons of an IPv6 address would otherwise run into the one before the port; names and
    // IPv4 addresses need no brackets.
    EXPECT_EQ(ServerUrl("fd00::1"), "https://[fd00::1]:443/");
}

}  // namespace
}  // namespace Platform::Http
