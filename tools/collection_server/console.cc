/*
 * Writes text, newline and flush under one lock, so concurrent lines on one console stay whole.
 */
#include "tools/collection_server/console.h"

#include <cstdio>

namespace CollectionServer {

void Console::Line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace CollectionServer
