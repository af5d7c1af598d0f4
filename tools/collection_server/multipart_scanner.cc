/*
 * Splits a streamed multipart body with a small state machine. Feed looks for a delimiter, reads
 * the two bytes after it, then reads the part's headers, and repeats this until the closing
 * delimiter or a format error. The headers decide whether the content that follows is passed to
 * the handler or dropped. Each step reports how many bytes it used, and what it must remember
 * between calls sits in carry_, suffix_ and partHeaders_, so a body may be cut at any byte.
 */
#include "tools/collection_server/multipart_scanner.h"

#include <string.h>

#include <algorithm>
#include <cctype>

namespace CollectionServer {
namespace {

constexpr std::size_t kMaxPartHeaders = 16 * 1024;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal would otherwise read past the end of a
    // shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Parameters of a header value, "type; name=value; name="quoted \" value"".
class ParameterReader {
  public:
    explicit ParameterReader(std::string_view text) : text_(text) {
        // Starts at the first ';', past the type itself; without one the position is the end and
        // Next returns false at once.
        position_ = std::min(text_.find(';'), text_.size());
    }

    // The next parameter's name and value; false at the end.
    bool Next(std::string& name, std::string& value) {
        SkipWhile([](char c) { return c == ';' || c == ' ' || c == '\t'; });
        if (position_ >= text_.size())
            return false;
        const auto nameStart = position_;
        SkipWhile([](char c) { return c != '=' && c != ';'; });
        name = Trimmed(text_.substr(nameStart, position_ - nameStart));
        value.clear();
        // A parameter without '=' still counts, with an empty value.
        if (position_ >= text_.size() || text_[position_] != '=')
            return true;
        ++position_;
        SkipWhile([](char c) { return c == ' ' || c == '\t'; });
        if (position_ < text_.size() && text_[position_] == '"') {
            ReadQuoted(value);
        } else {
            const auto valueStart = position_;
            SkipWhile([](char c) { return c != ';'; });
            value = Trimmed(text_.substr(valueStart, position_ - valueStart));
        }
        return true;
    }

  private:
    template <typename Predicate>
    void SkipWhile(Predicate predicate) {
        while (position_ < text_.size() && predicate(text_[position_]))
            ++position_;
    }

    void ReadQuoted(std::string& value) {
        for (++position_; position_ < text_.size() && text_[position_] != '"'; ++position_) {
            // A backslash makes the next character literal, so \" adds a quote instead of ending
            // the value. A ';' inside the quotes is ordinary text too.
            if (text_[position_] == '\\' && position_ + 1 < text_.size())
                ++position_;
            value += text_[position_];
        }
        // Steps over the closing quote. When the text ends without one, position_ lands one past
        // the size, which the checks in Next and SkipWhile accept because they test with < and >=.
        ++position_;
    }

    static std::string Trimmed(std::string_view text) {
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            return {};
        return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

std::optional<std::string> PartFileName(std::string_view headers) {
    while (!headers.empty()) {
        const auto end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos ||
            !EqualsIgnoringCase(line.substr(0, colon), "Content-Disposition"))
            continue;
        ParameterReader parameters(line.substr(colon + 1));
        std::string name;
        std::string value;
        while (parameters.Next(name, value)) {
            // An empty filename is returned as an empty string, not as nothing, so the part still
            // counts as a file.
            if (EqualsIgnoringCase(name, "filename"))
                return value;
        }
    }
    return std::nullopt;
}

// The body's first delimiter has no line break before it; carrying one in at the start lets
// every delimiter be found the same way.
MultipartScanner::MultipartScanner(const std::string& boundary, ContentHandler onContent)
    : delimiter_("\r\n--" + boundary), onContent_(std::move(onContent)), carry_("\r\n") {}

void MultipartScanner::Emit(std::string_view content) const {
    // Only the state decides whether content matters, so FindDelimiter can emit without knowing
    // which part it is in.
    if (state_ == State::FileContent && onContent_ && !content.empty())
        onContent_(content);
}

std::optional<std::size_t> MultipartScanner::FindDelimiter(std::string_view bytes) {
    const std::size_t keep = delimiter_.size() - 1;  // the longest proper prefix of a delimiter
    if (!carry_.empty()) {
        // The carry never exceeds keep bytes. Adding up to keep new bytes is enough to complete
        // any delimiter that begins in the carry, without copying the rest of the piece.
        const std::string window = carry_ + std::string(bytes.substr(0, keep));
        const auto at = window.find(delimiter_);
        if (at != std::string::npos) {
            // Only a delimiter that starts in the carry fits in the window.
            Emit(std::string_view(carry_).substr(0, at));
            // Counts only the new bytes. With boundary "ab" the delimiter has 6 bytes; if the
            // carry is "\r\n-" and "-abXX" arrives, at is 0 and 0 + 6 - 3 = 3 bytes are taken.
            const std::size_t taken = at + delimiter_.size() - carry_.size();
            carry_.clear();
            return taken;
        }
        if (bytes.size() < keep) {
            // Too few bytes to decide about the carry's tail: keep the last possible prefix.
            const std::size_t emit = window.size() > keep ? window.size() - keep : 0;
            Emit(std::string_view(window).substr(0, emit));
            carry_ = window.substr(emit);
            return std::nullopt;
        }
        // With keep new bytes seen and no match, no delimiter can begin in the carry, so all of it
        // is content.
        Emit(carry_);
        carry_.clear();
    }
    const void* found = memmem(bytes.data(), bytes.size(), delimiter_.data(), delimiter_.size());
    if (found != nullptr) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        Emit(bytes.substr(0, at));
        return at + delimiter_.size();
    }
    // The last keep bytes may begin a delimiter that the next piece completes, so they are held
    // back instead of emitted.
    const std::size_t carried = std::min(bytes.size(), keep);
    Emit(bytes.substr(0, bytes.size() - carried));
    carry_ = bytes.substr(bytes.size() - carried);
    return std::nullopt;
}

std::size_t MultipartScanner::TakeDelimiterSuffix(std::string_view bytes) {
    // The two bytes may arrive in separate pieces; suffix_ holds the first until the second comes.
    const std::size_t taken = std::min(bytes.size(), 2 - suffix_.size());
    suffix_.append(bytes.substr(0, taken));
    if (suffix_.size() < 2)
        return taken;
    if (suffix_ == "--") {
        state_ = State::Closed;
    } else if (suffix_ == "\r\n") {
        state_ = State::PartHeaders;
        partHeaders_ = "\r\n";  // so that a part without headers ends at the first CRLF too
    } else {
        state_ = State::Broken;
        return taken;
    }
    // Reached only after a valid suffix, so a broken one leaves the file incomplete. Once true it
    // stays true through later parts.
    fileComplete_ = fileComplete_ || fileEnding_;
    fileEnding_ = false;
    return taken;
}

std::size_t MultipartScanner::TakePartHeaders(std::string_view bytes) {
    const std::size_t before = partHeaders_.size();
    // Caps the buffer at the limit plus the 4 bytes of the terminator, however large the piece is.
    partHeaders_.append(bytes.substr(0, kMaxPartHeaders + 4 - std::min(before, kMaxPartHeaders)));
    // The terminator may straddle two pieces, so the search starts up to 3 bytes before the new
    // ones.
    const auto end = partHeaders_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (end == std::string::npos) {
        if (partHeaders_.size() >= kMaxPartHeaders)
            state_ = State::Broken;
        return partHeaders_.size() - before;
    }
    // Once a file name is known, later parts are not examined and count as other content. The
    // range skips the seeded CRLF and keeps the one ending the last header: for "\r\nA: b\r\n\r\n"
    // end is 6 and the 6 bytes "A: b\r\n" are passed.
    auto name = fileName_ ? std::nullopt
                          : PartFileName(std::string_view(partHeaders_).substr(2, end - 2 + 2));
    if (name) {
        fileName_ = std::move(name);
        state_ = State::FileContent;
    } else {
        state_ = State::OtherContent;
    }
    // Leaves content that was appended after the headers in the caller's piece. For a part without
    // headers before is 2 and end is 0, so only the 2 bytes of its CRLF are taken.
    const std::size_t taken = end + 4 - before;
    partHeaders_.clear();
    return taken;
}

void MultipartScanner::Feed(std::string_view bytes) {
    while (!bytes.empty() && !Finished()) {
        switch (state_) {
            case State::Preamble:
            case State::FileContent:
            case State::OtherContent: {
                const auto taken = FindDelimiter(bytes);
                if (!taken)
                    return;
                // Must be read before state_ changes, since it records which kind of content the
                // delimiter ended.
                fileEnding_ = state_ == State::FileContent;
                state_ = State::AfterDelimiter;
                suffix_.clear();
                bytes.remove_prefix(*taken);
                break;
            }
            case State::AfterDelimiter:
                bytes.remove_prefix(TakeDelimiterSuffix(bytes));
                break;
            case State::PartHeaders:
                bytes.remove_prefix(TakePartHeaders(bytes));
                break;
            case State::Closed:
            case State::Broken:
                return;
        }
    }
}

}  // namespace CollectionServer
