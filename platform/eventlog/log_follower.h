#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/types/error.h"
#include "platform/types/unique_fd.h"

namespace Platform::EventLog {

// Reads the log as it grows, for viewers. The first Poll returns every line of both
// generations, taken at one instant under the log's shared lock; each later Poll returns the
// lines appended since, following the current file across rotations (the old file is read to
// its end before the new one is opened). Only whole lines are returned, without their line
// breaks; damaged ones are left for ParseEntry to reject. One thread at a time.
class LogFollower {
  public:
    // Appends the new lines to `lines`. A log that does not exist yet is not an error: it is
    // picked up once a writer creates it. Fails (with the reason, nothing appended) when a file
    // of the log exists but cannot be read.
    Error Poll(std::vector<std::string>& lines);

  private:
    Error ReadSnapshot(std::vector<std::string>& lines);
    Error ReadCurrent(std::vector<std::string>& lines);
    Error OpenCurrent();
    Error Drain();
    bool CurrentReplaced() const;

    bool started_ = false;
    Platform::UniqueFd current_;
    ino_t inode_ = 0;
    dev_t device_ = 0;
    off_t offset_ = 0;
    std::string pending_;  // bytes read after the last line break
};

}  // namespace Platform::EventLog
