/*
 * Puts received bytes on disk in two ways: RequestRecord writes each piece at once, while
 * StoredUpload gathers pieces in a 1 MiB buffer in front of a hidden file. After the last Append,
 * Complete flushes, closes and renames that file. If Complete does not get that far, the
 * destructor removes it. Both classes build their file names from SequenceText.
 */
#include "tools/collection_server/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace CollectionServer {
namespace {

constexpr std::size_t kUploadBuffer = 1024 * 1024;

Platform::UniqueFd CreateFile(const std::filesystem::path& path) {
    Platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.Valid())
        throw std::system_error(errno, std::generic_category(), "create " + path.string());
    return file;
}

// write may take only part of the bytes, so the loop drops what was taken and goes on with the
// rest; an interrupting signal only causes a retry.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw std::system_error(errno, std::generic_category(), "write");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string SafeFileName(const std::string& name) {
    const bool unsafe =
        name.empty() || name.front() == '.' || std::any_of(name.begin(), name.end(), [](char c) {
            // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where
            // char is signed and passing for control characters.
            return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
    return unsafe ? "upload" : name;
}

}  // namespace

std::string SequenceText(unsigned sequence) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%06u", sequence);
    return text.data();
}

RequestRecord::RequestRecord(const std::filesystem::path& directory, unsigned sequence)
    : file_(CreateFile(directory / (SequenceText(sequence) + ".request"))) {}

void RequestRecord::Append(std::string_view bytes) {
    WriteAll(file_.Get(), bytes);
}

StoredUpload::StoredUpload(const std::filesystem::path& directory, unsigned sequence)
    : directory_(directory),
      sequence_(sequence),
      partialPath_(directory / ("." + SequenceText(sequence) + ".partial")),
      file_(CreateFile(partialPath_)),
      buffer_(kUploadBuffer) {}

StoredUpload::~StoredUpload() {
    if (!completed_) {
        file_.Close();
        std::error_code ignored;
        std::filesystem::remove(partialPath_, ignored);
    }
}

void StoredUpload::Append(std::string_view bytes) {
    // With 1,000,000 bytes buffered, a piece of 100,000 would pass 1,048,576, so the older bytes
    // are flushed first. A piece as large as the whole buffer then goes straight to the file,
    // still in order.
    if (buffered_ + bytes.size() > buffer_.size())
        Flush();
    if (bytes.size() >= buffer_.size()) {
        WriteAll(file_.Get(), bytes);
        return;
    }
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
    buffered_ += bytes.size();
}

void StoredUpload::Flush() {
    WriteAll(file_.Get(), std::string_view(buffer_.data(), buffered_));
    buffered_ = 0;
}

std::filesystem::path StoredUpload::Complete(const std::string& fileName,
                                             const std::string& query) {
    Flush();
    if (!file_.Close())
        throw std::system_error(errno, std::generic_category(), "close " + partialPath_.string());
    const std::filesystem::path path =
        directory_ / (SequenceText(sequence_) + "-" + SafeFileName(fileName));
    // Written before the rename, so whoever sees the upload under its final name finds the query
    // beside it.
    Platform::UniqueFd queryFile = CreateFile(path.string() + ".query");
    WriteAll(queryFile.Get(), query);
    std::filesystem::rename(partialPath_, path);
    // Set only after the rename: when a step above throws, the destructor still removes the hidden
    // file.
    completed_ = true;
    return path;
}

}  // namespace CollectionServer
