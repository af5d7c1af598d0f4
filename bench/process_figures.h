#pragma once

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>

namespace Bench {

// Figures of the calling process for a benchmark that measures one step inside it: resident
// memory from /proc/self/status, CPU time of all its threads, and a wall clock. Any thread.

// A field of /proc/self/status in kilobytes, such as "VmRSS:" or "VmHWM:"; 0 when missing.
inline long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        long value = 0;
        if (name == field && status >> value)
            return value;
        status.ignore(4096, '\n');
    }
    return 0;
}

// Resets VmHWM to the current resident size, so the next reading is the peak of what follows.
inline void ResetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// User plus system CPU seconds of the whole process so far, ended threads included.
inline double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and CPU seconds, and the resident growth, from construction to each reading.
class StepFigures {
  public:
    StepFigures()
        : wallStart_(std::chrono::steady_clock::now()),
          cpuStart_(CpuSeconds()),
          residentStart_((ResetPeakResident(), StatusKilobytes("VmRSS:"))) {}

    double WallSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
    }
    double CpuSecondsUsed() const { return CpuSeconds() - cpuStart_; }
    // The peak resident size since construction less the resident size then.
    long PeakGrowthKilobytes() const { return StatusKilobytes("VmHWM:") - residentStart_; }
    long ResidentAtStartKilobytes() const { return residentStart_; }

  private:
    std::chrono::steady_clock::time_point wallStart_;
    double cpuStart_;
    long residentStart_;
};

}  // namespace Bench
