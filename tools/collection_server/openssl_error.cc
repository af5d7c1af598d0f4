/*
 * Takes the oldest error code before clearing the queue, then formats that saved code, so no stale
 * error reaches a later caller.
 */
#include "tools/collection_server/openssl_error.h"

#include <openssl/err.h>

#include <array>

namespace CollectionServer {

std::string TakeOpenSslError(const std::string& fallback) {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0)
        return fallback;
    std::array<char, 256> text{};
    ERR_error_string_n(error, text.data(), text.size());
    return text.data();
}

}  // namespace CollectionServer
