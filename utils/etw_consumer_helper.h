#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/trace/consumer.h"
#include "platform/types/variant.h"
#include "utils/bg_thread_worker.h"
#include "utils/event_data.h"

namespace Utils {

// Reads the events of one trace log file on a background thread: every interval one pass over
// the file hands each TraceLogging event, decoded into EventData in schema order, to the
// handler. With resume, each pass starts just after the timestamp of the last event delivered,
// so an event is delivered once. The header event of the file and events that do not describe
// themselves (manifest, MOF, WPP) are not delivered. Decoding failures go to standard output as
// diagnostics only.
//
// A real-time consumer reads the log file of the running session named by its logger name,
// in one pass, after which its thread ends.
//
// Threads: Open, Close and CloseAfterLastPass are called from the owner's thread, one at a time;
// Close may run while a pass is under way, which then ends soon. The handler runs on the worker
// thread, one event at a time (during CloseAfterLastPass's own pass, on the caller's thread once
// the worker has ended); an exception leaving it ends the handling of that one event.
class ETWConsumerHelper : public BGThreadWorker {
  public:
    ETWConsumerHelper(const std::wstring& loggerName, const std::wstring& logFileName,
                      bool realTime, EventHandler&& eventHandler, std::int32_t workIntervalMs);
    // Closes as Close does.
    ~ETWConsumerHelper() override;

    // Opens the log file and starts the worker thread, returning once it runs; the first pass
    // comes one interval later. A file that cannot be opened leaves the consumer closed, with
    // no thread and no message. Called once; later calls do nothing while the consumer is open.
    void Open(bool resumeAfterLastEvent);

    // Closes the file, ending a running pass, then stops and joins the worker thread. Harmless
    // on a consumer that is not open.
    void Close();

    // Stops and joins the worker thread (a running pass is finished, not cut short), makes one
    // more pass over the file on the calling thread so that every event written up to now is
    // delivered, then closes as Close does. Harmless on a consumer that is not open.
    void CloseAfterLastPass();

    bool IsOpen() const { return traceOpen.load(); }

    // Called after every pass (also one that found no event), on the thread that ran it, so
    // that the handler can release what it held across the pass's events. Set before Open.
    void SetPassEndHandler(std::function<void()> handler) { passEndHandler = std::move(handler); }

  protected:
    // One pass over the file; false (end the thread) for a real-time consumer.
    bool BackgroundThreadDoWork() override;

  private:
    void OnEventRecord(const Platform::Trace::EventRecord& record);

    // The name and value of one top-level property. 0 on success; otherwise the status of the
    // failed step (InvalidData for bytes too short for the in-type), the value left empty.
    static std::uint32_t DecodeProperty(const Platform::Trace::EventRecord& record,
                                        const Platform::Trace::TraceEventInfo& info,
                                        std::uint16_t index, std::wstring& name,
                                        Platform::Variant& value);

    // Set by Open before the thread starts and released by Close after it has been joined, so
    // the worker may use it without a lock; its own Close is what ends a running pass.
    std::unique_ptr<Platform::Trace::LogFileReader> reader;
    // Whether the reader is open: read by the worker, cleared by Close.
    std::atomic<bool> traceOpen{false};
    std::wstring loggerName;
    std::wstring logFileName;
    bool realTime;
    bool resumeAfterLastEvent = false;
    // FILETIME ticks of the last TraceLogging event decoded.
    std::uint64_t lastEventTimestamp = 0;
    std::recursive_mutex timestampLock;
    EventHandler eventHandler;
    std::function<void()> passEndHandler;
};

}  // namespace Utils
