#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The request line and the headers of an HTTP/1.1 request, as far as the server acts on them.
namespace CollectionServer {

struct RequestHead {
    std::string method;
    std::string target;  // as received
    std::string path;    // the target before the first '?'
    std::string query;   // the target after the first '?', empty without one
    std::uint64_t contentLength = 0;
    bool chunked = false;          // a Transfer-Encoding the server does not read
    bool expectsContinue = false;  // Expect: 100-continue
    std::string boundary;          // of a multipart/form-data body, empty otherwise
};

// The head of a request and, when the server cannot take it, the status to refuse it with: 400
// when it does not parse (head then holds what did), 411 for a chunked body.
struct ParsedHead {
    RequestHead head;
    int refusal = 0;
};

// Parses the bytes before the blank line that ends the headers (that line excluded).
ParsedHead ParseRequestHead(std::string_view text);

}  // namespace CollectionServer
