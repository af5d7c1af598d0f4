#pragma once

#include <string>

namespace CollectionServer {

// The text of the oldest error on this thread's OpenSSL error queue, which is then emptied;
// fallback when the queue holds none.
std::string TakeOpenSslError(const std::string& fallback = "no OpenSSL error");

}  // namespace CollectionServer
