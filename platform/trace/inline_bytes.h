#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Platform::Trace::detail {

// A byte buffer that grows at its end, held inside the object up to N bytes and on the heap
// beyond: an event's fields are built without an allocation. Bytes added are not initialised;
// the caller fills them. A value type (copies copy the bytes); one thread.
template <std::size_t N>
class InlineBytes {
  public:
    InlineBytes() = default;
    InlineBytes(const InlineBytes& other) { CopyFrom(other); }
    InlineBytes& operator=(const InlineBytes& other) {
        if (this != &other) {
            size_ = 0;
            CopyFrom(other);
        }
        return *this;
    }
    InlineBytes(InlineBytes&& other) noexcept { TakeFrom(other); }
    InlineBytes& operator=(InlineBytes&& other) noexcept {
        if (this != &other) {
            heap_.reset();
            capacity_ = N;
            TakeFrom(other);
        }
        return *this;
    }
    ~InlineBytes() = default;

    std::uint8_t* Data() { return heap_ ? heap_.get() : inline_; }
    const std::uint8_t* Data() const { return heap_ ? heap_.get() : inline_; }
    std::size_t Size() const { return size_; }

    // Adds `count` bytes at the end and returns where they begin; earlier pointers into the
    // buffer are invalid after it.
    std::uint8_t* Extend(std::size_t count) {
        if (count > capacity_ - size_)
            Grow(size_ + count);
        std::uint8_t* added = Data() + size_;
        size_ += count;
        return added;
    }

    // Keeps the first `size` bytes (at most Size()).
    void Truncate(std::size_t size) { size_ = size; }

  private:
    void Grow(std::size_t needed) {
        const std::size_t capacity = std::max(needed, capacity_ * 2);
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (size_ != 0)
            std::memcpy(bigger.get(), Data(), size_);
        heap_ = std::move(bigger);
        capacity_ = capacity;
    }
    void CopyFrom(const InlineBytes& other) {
        if (other.size_ != 0)
            std::memcpy(Extend(other.size_), other.Data(), other.size_);
    }
    void TakeFrom(InlineBytes& other) {
        if (other.heap_) {
            heap_ = std::move(other.heap_);
            capacity_ = other.capacity_;
        } else if (other.size_ != 0) {
            std::memcpy(inline_, other.inline_, other.size_);
        }
        size_ = other.size_;
        other.size_ = 0;
        other.capacity_ = N;
    }

    // The size apart from the other words: stored by every Extend, it is loaded alone after it
    // (a wider load over a just-stored word waits for the store to reach the cache).
    std::size_t size_ = 0;
    std::uint8_t inline_[N];
    std::unique_ptr<std::uint8_t[]> heap_;  // the bytes once they outgrow inline_
    std::size_t capacity_ = N;
};

}  // namespace Platform::Trace::detail
