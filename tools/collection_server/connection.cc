/*
 * Serves one TLS connection that carries a single request. Exchange::Run does the handshake, reads
 * the head, looks up the answers for the path, prepares the multipart scanner and store, and lets
 * Serve act out the chosen mode. Bytes from the socket go to the optional record first and then,
 * cut to the declared length, through TakeBody into the scanner, which passes file content on to
 * the upload. When answers depend on a file name, part of the body is read before the mode is
 * known, so bodyReceived_ carries the progress from one read to the next.
 */
#include "tools/collection_server/connection.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tools/collection_server/file_output.h"
#include "tools/collection_server/multipart_scanner.h"
#include "tools/collection_server/request_head.h"
#include "tools/collection_server/tls_stream.h"

namespace CollectionServer {
namespace {

constexpr std::size_t kReadBuffer = 256 * 1024;
// Counts the closing blank line as well. A head beyond it is refused with kHeadTooLarge.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr int kHeadTooLarge = 431;

const char* ReasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            // Modes allow any status from 100 to 999, so codes not listed still need some phrase.
            return "Status";
    }
}

// One connection's request and its answer.
class Exchange {
  public:
    Exchange(const ConnectionContext& context, Platform::UniqueFd socket)
        : context_(context),
          stream_(context.tls, std::move(socket), context.stopFd),
          buffer_(kReadBuffer) {}

    void Run();

  private:
    enum class HeadResult { Complete, TooLarge, ClientLeft };

    HeadResult ReadHead();
    // Reads the body up to length bytes (or until done says so); false when the client left.
    bool ReadBody(std::uint64_t length, const std::function<bool()>& done = {});
    void TakeBody(std::string_view bytes);
    void PrepareBody(bool needFileName);
    void SendContinue();
    std::optional<std::filesystem::path> Store();
    void Report(const Mode& mode, const std::optional<std::filesystem::path>& stored) const;
    void Answer(int status);
    void Refuse(int status);
    void Serve(const Mode& mode);
    void Record(std::string_view bytes);

    // A reference, so the context must outlive the exchange.
    const ConnectionContext& context_;
    TlsStream stream_;
    // Reused by every read; a view into it is valid only until the next one.
    std::vector<char> buffer_;
    // 0 means that no byte has arrived yet.
    unsigned sequence_ = 0;
    std::optional<RequestRecord> record_;
    std::string received_;  // the bytes up to the end of the head, and what came with them
    std::size_t headEnd_ = 0;
    RequestHead head_;
    // Body bytes taken so far, including those that came along with the head; stays at or below
    // head_.contentLength.
    std::uint64_t bodyReceived_ = 0;
    // Set only together with multipart_, whose callback appends to it. Store relies on that
    // pairing.
    std::optional<StoredUpload> upload_;
    std::optional<MultipartScanner> multipart_;
    bool continueSent_ = false;
};

// A request is numbered when its first bytes arrive, so that its record shows them at once.
void Exchange::Record(std::string_view bytes) {
    if (sequence_ == 0) {
        // fetch_add returns the old value, so the first request gets 1 and 0 stays free to mean
        // unnumbered. A connection that sends nothing uses up no number.
        sequence_ = context_.sequence->fetch_add(1) + 1;
        if (context_.recordDirectory)
            record_.emplace(*context_.recordDirectory, sequence_);
    }
    if (record_)
        record_->Append(bytes);
}

Exchange::HeadResult Exchange::ReadHead() {
    for (;;) {
        const std::size_t got = stream_.Read(buffer_.data(), buffer_.size());
        if (got == 0)
            return HeadResult::ClientLeft;
        const std::string_view bytes(buffer_.data(), got);
        Record(bytes);
        // The blank line may be split between two reads, with "\r\n\r" at the end of one and "\n"
        // at the start of the next. Stepping back three bytes catches that without searching
        // everything again: with 100 bytes held, the search starts at 97.
        const std::size_t searchFrom = received_.size() >= 3 ? received_.size() - 3 : 0;
        received_.append(bytes);
        const auto end = received_.find("\r\n\r\n", searchFrom);
        if (end != std::string::npos) {
            headEnd_ = end;
            return end + 4 > kMaxHead ? HeadResult::TooLarge : HeadResult::Complete;
        }
        if (received_.size() >= kMaxHead)
            return HeadResult::TooLarge;
    }
}

void Exchange::TakeBody(std::string_view bytes) {
    // Drops bytes past the declared length: with a length of 10 and 8 taken, a chunk of 5 is cut
    // to 2. This also keeps the unsigned subtraction here and in ReadBody from wrapping.
    bytes = bytes.substr(0, head_.contentLength - bodyReceived_);
    bodyReceived_ += bytes.size();
    if (multipart_)
        multipart_->Feed(bytes);
}

bool Exchange::ReadBody(std::uint64_t length, const std::function<bool()>& done) {
    // length counts from the start of the body, not from this call, so a later call resumes where
    // an earlier one stopped. done is asked before each read; if what came with the head already
    // satisfies it, the code does not block waiting for more.
    while (bodyReceived_ < length && !(done && done())) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer_.size(), length - bodyReceived_));
        const std::size_t got = stream_.Read(buffer_.data(), want);
        if (got == 0)
            return false;
        const std::string_view bytes(buffer_.data(), got);
        Record(bytes);
        TakeBody(bytes);
    }
    return true;
}

// Only a multipart POST has a file part to look into, and only a store or a file-name answer
// needs to look.
void Exchange::PrepareBody(bool needFileName) {
    // Must run before the first TakeBody, or the scanner would miss the body bytes that arrived
    // with the head. Without a scanner, no file name is found and the path's own mode applies.
    if (head_.method != "POST" || head_.boundary.empty())
        return;
    if (context_.storeDirectory) {
        upload_.emplace(*context_.storeDirectory, sequence_);
        // The callback keeps this, so an Exchange must not be moved or copied once the scanner
        // exists.
        multipart_.emplace(head_.boundary,
                           [this](std::string_view content) { upload_->Append(content); });
    } else if (needFileName) {
        multipart_.emplace(head_.boundary, nullptr);
    }
}

// A client that asked to be told before it sends the body gets told whenever the server is
// about to read the body.
void Exchange::SendContinue() {
    // Run and Serve may both call this for one request, hence the flag. Nothing is sent when the
    // whole body has already arrived or there is none.
    if (head_.expectsContinue && !continueSent_ && bodyReceived_ < head_.contentLength) {
        continueSent_ = true;
        stream_.Write("HTTP/1.1 100 Continue\r\n\r\n");
    }
}

std::optional<std::filesystem::path> Exchange::Store() {
    // Without a finished file part nothing is stored, even if the request itself was complete.
    if (!upload_ || !multipart_->FileComplete())
        return std::nullopt;
    return upload_->Complete(*multipart_->FileName(), head_.query);
}

void Exchange::Report(const Mode& mode, const std::optional<std::filesystem::path>& stored) const {
    // A dash stands in for a method or target that could not be parsed, so the fields of the line
    // keep their places.
    std::string line = SequenceText(sequence_) + " " + (head_.method.empty() ? "-" : head_.method) +
                       " " + (head_.target.empty() ? "-" : head_.target) + " -> " + mode.Text();
    if (stored)
        line += " stored " + stored->string();
    context_.console->Line(line);
}

void Exchange::Answer(int status) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
    // HTTP forbids Content-Length in a 204 answer.
    if (status != 204)
        answer += "Content-Length: 0\r\n";
    answer += "Connection: close\r\n\r\n";
    if (stream_.Write(answer))
        stream_.Close();
}

void Exchange::Refuse(int status) {
    Report(Mode{Mode::Kind::Status, status}, std::nullopt);
    Answer(status);
}

void Exchange::Serve(const Mode& mode) {
    switch (mode.kind) {
        case Mode::Kind::Status:
        case Mode::Kind::StoreHang: {
            SendContinue();
            const bool complete = ReadBody(head_.contentLength);
            // Storing and reporting come before the answer, so a client that has its answer can
            // count on the file and the console line being there. A client that left in mid-body
            // is reported without a stored file.
            Report(mode, complete ? Store() : std::nullopt);
            if (!complete)
                return;
            if (mode.kind == Mode::Kind::Status) {
                Answer(mode.status);
            } else {
                stream_.WaitForClientToLeave();
            }
            return;
        }
        case Mode::Kind::Hang:
            // No 100 Continue is sent here, so a client that waits for one keeps waiting. Where
            // answers depend on a file name, Run may already have sent it and read part of the
            // body.
            Report(mode, std::nullopt);
            stream_.WaitForClientToLeave();
            return;
        case Mode::Kind::Reset: {
            SendContinue();
            // A length of 1000 gives 500; a length of 1 would give 0 and is raised to 1, so that a
            // non-empty body is at least begun before the reset.
            const std::uint64_t half =
                head_.contentLength == 0 ? 0 : std::max<std::uint64_t>(1, head_.contentLength / 2);
            // The result does not matter, as the connection is reset either way.
            ReadBody(half);
            Report(mode, std::nullopt);
            stream_.Reset();
            return;
        }
    }
}

void Exchange::Run() {
    if (!stream_.Handshake()) {
        std::cerr << "connection: TLS handshake failed: " + stream_.Error() + "\n";
        return;
    }
    const HeadResult result = ReadHead();
    if (result == HeadResult::ClientLeft)
        return;
    if (result == HeadResult::TooLarge) {
        // Parses just the request line, so that the report can show method and target. If no line
        // end has arrived, find gives npos and the whole text is taken.
        head_ =
            ParseRequestHead(std::string_view(received_).substr(0, received_.find("\r\n"))).head;
        Refuse(kHeadTooLarge);
        return;
    }
    ParsedHead parsed = ParseRequestHead(std::string_view(received_).substr(0, headEnd_));
    head_ = std::move(parsed.head);
    if (parsed.refusal != 0) {
        Refuse(parsed.refusal);
        return;
    }
    // Looked up once per request, so a change to the answers file while the body is being read
    // does not affect this request.
    const AnswersForPath answers = context_.answers.Lookup(head_.path);
    const bool byFileName = !answers.fileModes.empty();
    PrepareBody(byFileName);
    // Skips the four bytes of the blank line. This must come before any ReadBody, which would
    // otherwise wait for bytes already received.
    TakeBody(std::string_view(received_).substr(headEnd_ + 4));
    if (byFileName && multipart_) {
        // The file name is in the body: read on until the file part's headers have come.
        SendContinue();
        // Finished ends the wait when the body turns out to have no file name. If the client
        // leaves first, the request ends here without a console line.
        if (!ReadBody(head_.contentLength,
                      [this] { return multipart_->FileName() || multipart_->Finished(); }))
            return;
    }
    Serve(answers.For(multipart_ ? multipart_->FileName() : std::nullopt));
}

}  // namespace

void ServeConnection(const ConnectionContext& context, Platform::UniqueFd socket) {
    Exchange(context, std::move(socket)).Run();
}

}  // namespace CollectionServer
