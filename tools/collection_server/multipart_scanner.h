#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace CollectionServer {

// Follows a multipart/form-data body as it streams in and finds its first file part (a part
// whose Content-Disposition has a filename): its file name once the part's headers are read,
// and its content, handed piece by piece to the content handler, up to the delimiter that ends
// the part. Parts before it and after it are skipped. The body is searched for the delimiter in
// whole pieces (memmem); only the few bytes that may begin a delimiter are kept between pieces.
// Threads: one thread at a time.
class MultipartScanner {
  public:
    using ContentHandler = std::function<void(std::string_view)>;

    // boundary: the parameter of the body's Content-Type. onContent may be empty.
    MultipartScanner(const std::string& boundary, ContentHandler onContent);

    // Takes the next bytes of the body.
    void Feed(std::string_view bytes);

    // The file name of the first file part, once its headers have arrived.
    const std::optional<std::string>& FileName() const { return fileName_; }
    // True once the delimiter after the first file part's content has arrived, with the two
    // bytes that make it one ("--" or CRLF).
    bool FileComplete() const { return fileComplete_; }
    // True once nothing more can change: the closing delimiter arrived, or the body broke the
    // format.
    bool Finished() const { return state_ == State::Closed || state_ == State::Broken; }

  private:
    enum class State {
        Preamble,
        AfterDelimiter,
        PartHeaders,
        FileContent,
        OtherContent,
        Closed,
        Broken
    };

    // Looks for the delimiter in the carried bytes and then in bytes. Content before it goes to
    // the handler when the state is FileContent. Returns how many of bytes the content and
    // the delimiter took, or nothing when the delimiter has not arrived yet (bytes are then all
    // taken; those that may begin a delimiter are carried).
    std::optional<std::size_t> FindDelimiter(std::string_view bytes);
    void Emit(std::string_view content) const;
    // Takes part-header bytes; returns how many it took.
    std::size_t TakePartHeaders(std::string_view bytes);
    std::size_t TakeDelimiterSuffix(std::string_view bytes);

    std::string delimiter_;  // CRLF "--" boundary
    ContentHandler onContent_;
    State state_ = State::Preamble;
    std::string carry_;        // bytes that may begin a delimiter
    std::string partHeaders_;  // the headers of the current part so far
    std::string suffix_;       // the bytes after a delimiter so far ("--" or CRLF)
    std::optional<std::string> fileName_;
    bool fileEnding_ = false;  // the delimiter after the file's content arrived, not its suffix
    bool fileComplete_ = false;
};

// The filename parameter of a part's headers (the lines between the delimiter and the blank
// line); nothing without a Content-Disposition that has one.
std::optional<std::string> PartFileName(std::string_view headers);

}  // namespace CollectionServer
