#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/unique_fd.h"

// Files the server writes what it receives to.
namespace CollectionServer {

// "000042": the request sequence number as it appears in file names and output.
std::string SequenceText(unsigned sequence);

// A request's bytes as they arrive, in <directory>/<seq>.request, each piece handed straight to
// the file so that a reader sees it while the connection is still open.
// Threads: one thread at a time.
class RequestRecord {
  public:
    // Creates the file. Throws std::system_error.
    RequestRecord(const std::filesystem::path& directory, unsigned sequence);
    void Append(std::string_view bytes);

  private:
    Platform::UniqueFd file_;
};

// The content of one uploaded file, written in large pieces to a hidden file in the store
// directory and renamed to <directory>/<seq>-<name> when complete; beside it, <seq>-<name>.query
// holds the request's query string. An upload that is not completed leaves nothing.
// Threads: one thread at a time.
class StoredUpload {
  public:
    // Creates the hidden file. Throws std::system_error.
    StoredUpload(const std::filesystem::path& directory, unsigned sequence);
    ~StoredUpload();
    StoredUpload(const StoredUpload&) = delete;
    StoredUpload& operator=(const StoredUpload&) = delete;

    void Append(std::string_view bytes);

    // Gives the file its name; returns its path. A file name holding '/' or starting with '.'
    // (or empty, or holding control characters) is stored as "upload". Throws std::system_error.
    std::filesystem::path Complete(const std::string& fileName, const std::string& query);

  private:
    void Flush();

    std::filesystem::path directory_;
    unsigned sequence_;
    std::filesystem::path partialPath_;
    Platform::UniqueFd file_;
    std::vector<char> buffer_;
    std::size_t buffered_ = 0;
    bool completed_ = false;
};

}  // namespace CollectionServer
