#pragma once

#include <mutex>
#include <string>

namespace CollectionServer {

// The server's standard output: whole lines, each flushed at once, so that a test reading the
// output sees every line it waits for.
// Threads: Line may be called from any thread.
class Console {
  public:
    void Line(const std::string& text);

  private:
    std::mutex mutex_;
};

}  // namespace CollectionServer
