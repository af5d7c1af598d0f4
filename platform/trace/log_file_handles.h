#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace Platform::Trace::detail {

// Sole owner of one shared mapping of a log file, unmapped on destruction. Move-only; the bytes
// themselves are shared with every process that maps the file.
class LogFileMapping {
  public:
    LogFileMapping() = default;
    LogFileMapping(void* address, std::size_t size)
        : address_(static_cast<std::uint8_t*>(address)), size_(size) {}
    ~LogFileMapping() { Reset(); }
    LogFileMapping(LogFileMapping&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    LogFileMapping& operator=(LogFileMapping&& other) noexcept {
        if (this != &other) {
            Reset();
            address_ = std::exchange(other.address_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    LogFileMapping(const LogFileMapping&) = delete;
    LogFileMapping& operator=(const LogFileMapping&) = delete;

    // Maps `size` bytes of the file read-write and shared; an invalid mapping on failure.
    static LogFileMapping MapShared(int fd, std::size_t size) {
        void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return address == MAP_FAILED ? LogFileMapping() : LogFileMapping(address, size);
    }

    bool Valid() const { return address_ != nullptr; }
    std::uint8_t* Data() const { return address_; }
    std::size_t Size() const { return size_; }

  private:
    void Reset() {
        if (address_ != nullptr)
            ::munmap(address_, size_);
        address_ = nullptr;
        size_ = 0;
    }

    std::uint8_t* address_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace Platform::Trace::detail
