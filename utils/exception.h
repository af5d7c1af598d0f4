#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/types/text.h"

namespace Utils {

// The exception type of the utility classes: a standard exception carrying a wide-text message.
// what() gives the message as UTF-8 (characters that are not Unicode scalar values become
// U+FFFD). Copies share the message, so copying never throws. Immutable; safe to read from any
// thread.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::wstring& message)
        : std::runtime_error(Platform::WideToUtf8Lossy(message)),
          message_(std::make_shared<const std::wstring>(message)) {}

    const std::wstring& Message() const noexcept { return *message_; }

  private:
    std::shared_ptr<const std::wstring> message_;
};

}  // namespace Utils
