/*
 * Turns a service name into a systemd unit name by mapping its UTF-8 bytes one at a time, escaping
 * those outside a small kept set.
 */
#include <cstdio>

#include "platform/service/service_manager.h"
#include "platform/types/text.h"

namespace Platform::Service {
namespace {

bool KeptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '.' ||
           c == '-';
}

}  // namespace

// The mapping is not one-to-one: "My App" and "my-app" both give "my-app.service".
std::string UnitName(std::wstring_view serviceName) {
    const std::string bytes = WideToUtf8Lossy(serviceName);
    std::string name;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == ' ') {
            name += '-';
        } else if (c >= 'A' && c <= 'Z') {
            name += static_cast<char>(c - 'A' + 'a');
        } else if (KeptAsIs(c) && !(i == 0 && c == '.')) {
            name += static_cast<char>(c);
        } else {
            // Room for four characters and the null; a leading "." becomes "\x2e", so the file is
            // not hidden.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            name += escaped;
        }
    }
    return name + ".service";
}

}  // namespace Platform::Service
