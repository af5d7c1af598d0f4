#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// How the server answers a request, chosen by the request's path and, optionally, the file name
// of its multipart upload.
namespace CollectionServer {

struct Mode {
    enum class Kind {
        Status,     // read and keep the whole request, then answer with the status
        Hang,       // read the headers, then neither answer nor read on
        StoreHang,  // read and keep the whole request, then never answer
        Reset,      // read the headers and about half the body, then reset the connection
    };
    Kind kind = Kind::Status;
    int status = 200;

    // "200", "hang", "store-hang", "reset"; nothing for any other text.
    static std::optional<Mode> Parse(const std::string& text);
    std::string Text() const;
};

// One answer entry: for every request to path or, with a file name, only to uploads of that file.
struct AnswerEntry {
    std::string path;
    std::optional<std::string> fileName;
    Mode mode;
};

// The modes known for one request path, read at one moment.
struct AnswersForPath {
    std::optional<Mode> pathMode;                         // what the path alone asks for
    std::vector<std::pair<std::string, Mode>> fileModes;  // file name and mode, file order

    // The mode for an upload of fileName (nothing when unknown); 200 without an entry.
    Mode For(const std::optional<std::string>& fileName) const;
};

// The answer table: fixed command-line entries (by path) under a file that is read again at
// every lookup, so tests change answers between requests. Lines of the file are "PATH MODE" or
// "PATH FILENAME MODE"; blank lines and lines starting with '#' are skipped; lines that do not
// parse are reported on standard error and skipped; a missing file has no entries. Of the
// entries for a path the last one wins; a file-name entry beats a path entry, and a file entry
// beats a command-line one.
// Threads: Lookup may run on any number of threads at once.
class Answers {
  public:
    Answers(std::vector<AnswerEntry> commandLine, std::optional<std::filesystem::path> file)
        : commandLine_(std::move(commandLine)), file_(std::move(file)) {}

    AnswersForPath Lookup(const std::string& path) const;

  private:
    std::vector<AnswerEntry> commandLine_;
    std::optional<std::filesystem::path> file_;
};

}  // namespace CollectionServer
