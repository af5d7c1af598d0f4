/*
 * Checks how the status is taken from the header lines of an answer. ParseStatusLine judges a
 * single line by itself, while StatusLineReader is fed line by line and remembers where it is, so
 * that it can pass over interim answers and give the final status.
 */
#include "platform/http/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Platform::Http {
namespace {

TEST(StatusLineTest, ParsesTheCodeOfAStatusLineOnly) {
    struct Case {
        std::string line;
        std::optional<std::int32_t> status;
    };
    // The code must have exactly three digits and not start with 0: 20, 2000 and 099 give nothing.
    // The line end is optional, and so is the minor version, as in HTTP/2.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/1.0 404 Not Found\r\n", 404},
        {"HTTP/1.1 302\r\n", 302},  // the reason phrase may be missing
        {"HTTP/1.1 500", 500},
        {"HTTP/2 201 \r\n", 201},
        {"HTTP/1.1 100 Continue\r\n", 100},
        {"HTTP/1.1 20 OK\r\n", std::nullopt},
        {"HTTP/1.1 2000 OK\r\n", std::nullopt},
        {"HTTP/1.1 099 Odd\r\n", std::nullopt},
        {"HTTP/1.1 abc\r\n", std::nullopt},
        {"HTTP/x 200 OK\r\n", std::nullopt},
        {"HTTP/ 200 OK\r\n", std::nullopt},
        {"HTTP/1.1\r\n", std::nullopt},
        {"Content-Length: 200\r\n", std::nullopt},
        {"\r\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseStatusLine(c.line), c.status) << c.line;
}

TEST(StatusLineTest, ReaderSkipsInterimAnswersAndHeaderLines) {
    StatusLineReader reader;
    EXPECT_EQ(reader.Take("HTTP/1.1 100 Continue\r\n"), std::nullopt);
    // A header of the interim head that looks like a status line is no status.
    EXPECT_EQ(reader.Take("HTTP/1.1 500 Odd\r\n"), std::nullopt);
    // The blank line ends the interim head; only after it may a line count as a status line again.
    EXPECT_EQ(reader.Take("\r\n"), std::nullopt);
    EXPECT_EQ(reader.Take("HTTP/1.1 103 Early Hints\r\n"), std::nullopt);
    EXPECT_EQ(reader.Take("Link: </style.css>\r\n"), std::nullopt);
    EXPECT_EQ(reader.Take("\r\n"), std::nullopt);
    EXPECT_EQ(reader.Take("HTTP/1.1 401 Unauthorized\r\n"), 401);
}

TEST(StatusLineTest, ReaderTakesTheFirstLineOfTheAnswerAsItsStatus) {
    StatusLineReader reader;
    EXPECT_EQ(reader.Take("HTTP/1.1 204 No Content\r\n"), 204);
}

}  // namespace
}  // namespace Platform::Http
