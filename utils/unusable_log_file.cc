#include "utils/unusable_log_file.h"

#include <mutex>
#include <set>

#include "utils/event_log.h"

namespace Utils {
namespace {

using Platform::Trace::LogFileFault;

// The paths whose current episode has been reported.
class ReportedEpisodes {
  public:
    // Whether the path's episode was new (and is now taken as reported).
    bool Begin(const std::wstring& path) {
        const std::lock_guard lock(mutex_);
        return paths_.insert(path).second;
    }
    void End(const std::wstring& path) {
        const std::lock_guard lock(mutex_);
        paths_.erase(path);
    }

  private:
    std::mutex mutex_;
    std::set<std::wstring> paths_;  // guarded by mutex_
};

ReportedEpisodes& Episodes() {
    static ReportedEpisodes episodes;
    return episodes;
}

}  // namespace

std::wstring UnusableLogFileProblem(LogFileFault fault) {
    switch (fault) {
        case LogFileFault::Missing:
            return L"it is missing";
        case LogFileFault::Directory:
            return L"a directory is in its place";
        case LogFileFault::SymbolicLink:
            return L"a symbolic link is in its place";
        case LogFileFault::NotRegularFile:
            return L"it is not a regular file";
        case LogFileFault::CannotBeRead:
            return L"it cannot be read";
        case LogFileFault::NotIntact:
            return L"it is not an intact log file";
        case LogFileFault::SharedStateDamaged:
            return L"its writers' shared state is damaged";
    }
    return L"it is not an intact log file";
}

void ReportUnusableLogFile(const std::wstring& path, LogFileFault fault, bool renewed) {
    if (!Episodes().Begin(path))
        return;
    WriteEventLog(L"Trace log file " + path + L" is unusable (" + UnusableLogFileProblem(fault) +
                      (renewed ? L"); it was started anew" : L"); it could not be started anew"),
                  Platform::EventLog::EntryType::Error, kCategoryService, kEventIdFailure,
                  kEventSourceName);
}

void EndUnusableLogFileEpisode(const std::wstring& path) {
    Episodes().End(path);
}

}  // namespace Utils
