#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pipeline/event_batch_store.h"
#include "platform/trace/consumer.h"
#include "platform/trace/log_file.h"
#include "platform/trace/log_file_check.h"
#include "platform/trace/pass_signal.h"
#include "platform/trace/read_position.h"
#include "platform/types/variant.h"
#include "utils/bg_thread_worker.h"
#include "utils/event_data.h"

namespace Utils {

// Reads the events of one trace log file on a background thread: every interval one pass over
// the file hands each TraceLogging event, decoded into EventData in schema order, to the
// handler, or with a batch store, to the store. The header event of the file and events that do
// not describe themselves (manifest, MOF, WPP) are not delivered. Decoding failures go to
// standard output as diagnostics only.
//
// With resume, the consumer keeps a read position by record sequence, never by timestamp, so a
// writer's clock or a hostile stamp cannot hide later events, and each event is delivered once.
// With a batch store, the position is loaded from the store at Open and committed with every
// batch of events (at most kMaxEventsPerBatch events or kMaxBatchDuration); a batch whose commit
// fails is offered again one event at a time. An event the store holds ends the pass: it and
// every later event stay in the file behind the position for the next pass. Records the file
// overwrote before they were read are counted lost, added to the file's lost-events count and
// reported in one event-log entry per pass. Without resume every pass starts from the beginning.
//
// A real-time consumer reads the log file of the running session named by its logger name,
// in one pass, after which its thread ends.
//
// Threads: Open, Close and CloseAfterLastPass are called from the owner's thread, one at a time;
// Close may run while a pass is under way, which then ends soon. The handler and the store run
// on the worker thread, one event at a time (during CloseAfterLastPass's own pass, on the
// caller's thread once the worker has ended); an exception leaving the handler ends the
// handling of that one event.
class ETWConsumerHelper : public BGThreadWorker {
  public:
    static constexpr std::size_t kMaxEventsPerBatch = 2000;
    static constexpr std::chrono::milliseconds kMaxBatchDuration{50};
    // How long the last pass of CloseAfterLastPass may store; the rest waits in the file.
    static constexpr std::chrono::milliseconds kLastPassBudget{3000};
    // The shortest time from one pass's start to the next while the store holds events back,
    // so a refusing store is not asked again in a tight loop however fast the file fills.
    static constexpr std::chrono::milliseconds kEarliestNextPass{100};

    // One event as a pass hands it on. Reused from event to event, so that its properties keep
    // their storage.
    struct DecodedEvent {
        Platform::Guid providerId;
        long opcode = 0;
        Platform::SystemTime localTime;
        std::uint64_t nanoseconds = 0;
        EventDataList properties;
    };

    // Decodes a delivered record into the event, the properties by position in schema order.
    // False for the header event and events that do not describe themselves.
    static bool Decode(const Platform::Trace::EventRecord& record, DecodedEvent& event);

    ETWConsumerHelper(const std::wstring& loggerName, const std::wstring& logFileName,
                      bool realTime, EventHandler&& eventHandler, std::int32_t workIntervalMs);
    // Closes as Close does.
    ~ETWConsumerHelper() override;

    // Events go to the store instead of the handler. Set before Open; the store must outlive
    // the consumer's passes.
    void SetBatchStore(EventBatchStore* store) { batchStore = store; }

    // Opens the log file and starts the worker thread, returning once it runs; the first pass
    // comes one interval later, or at once when resuming and the file already holds events the
    // position has not taken (a backlog left by a crash, a stop or a switch-off). A file that
    // cannot be opened leaves the consumer closed, with no thread and no message. Called once;
    // later calls do nothing while the consumer is open.
    void Open(bool resumeAfterLastEvent);

    // Closes the file, ending a running pass, then stops and joins the worker thread. Harmless
    // on a consumer that is not open.
    void Close();

    // Stops and joins the worker thread (a running pass is finished, not cut short), makes one
    // more pass over the file on the calling thread that delivers for at most kLastPassBudget,
    // then closes as Close does. Harmless on a consumer that is not open.
    void CloseAfterLastPass();

    bool IsOpen() const { return traceOpen.load(); }

    // Called after every pass (also one that found no event), on the thread that ran it. Set
    // before Open.
    void SetPassEndHandler(std::function<void()> handler) { passEndHandler = std::move(handler); }

    // Starts the log file anew (returns whether it could) when the consumer finds it unusable:
    // missing, damaged, not a regular file, or its writers' shared state damaged. Each such
    // episode is reported once in the event log; the renewal is tried at every pass until the
    // file reads again. Called on the thread that runs the pass (or Open's). Set before Open.
    void SetLogFileRenewal(std::function<bool()> renewal) { logFileRenewal = std::move(renewal); }

  protected:
    // One pass over the file; false (end the thread) for a real-time consumer.
    bool BackgroundThreadDoWork() override;

    // Waits out the interval, or brings the pass forward when writers have filled an eighth of the
    // log file's blocks since the last pass began (at once, or no sooner than kEarliestNextPass
    // after it when the last pass was held back), so a circular file does not wrap between two
    // passes. Close ends the wait at once.
    bool WaitForWork(std::int32_t intervalMs) override;
    void EndWait() override;

  private:
    class Pass;

    // One pass, delivering until the deadline when one is given, and replaying a batch whose
    // commit failed one event at a time.
    void RunPass(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Adds the lost events to the file's count and reports them.
    void ReportLost(std::uint64_t instance, std::uint64_t events);
    // Whether the file holds an intact event the committed position has not taken. On the thread
    // that runs the passes (or Open's, before the worker starts).
    bool HoldsEventsNotTaken();
    // Keeps passSignal on the file now at the path; a file started anew counts its blocks from
    // now (it is marked).
    void FollowPassSignal();
    // Marks the start of a pass in the file's header; the signal is dropped when the file no
    // longer holds one.
    void MarkPass();
    // After a pass that ended with the status: what makes the file unusable, if anything.
    std::optional<Platform::Trace::LogFileFault> FileProblem(Platform::Error status,
                                                             std::uint64_t instance);
    // A writer of the file's instance, kept across passes for the checks and counts above;
    // nothing when it cannot be opened.
    Platform::Trace::LogFileWriter* FileWriter(std::uint64_t instance);
    // Has the file started anew and reports the fault once per episode.
    void HandleUnusableFile(Platform::Trace::LogFileFault fault);

    // The name and value of the top-level property at the index, read in place from the record.
    // 0 on success; otherwise the status of the failed step (InvalidData for bytes too short for
    // the in-type), the value left empty.
    static std::uint32_t DecodeProperty(const Platform::Trace::EventRecord& record,
                                        std::size_t index, std::wstring& name,
                                        Platform::Variant& value);

    // Set by Open before the thread starts and released by Close after it has been joined, so
    // the worker may use it without a lock; its own Close is what ends a running pass.
    std::unique_ptr<Platform::Trace::LogFileReader> reader;
    // Whether the reader is open: read by the worker, cleared by Close.
    std::atomic<bool> traceOpen{false};
    std::wstring loggerName;
    std::wstring logFileName;
    std::wstring readPath;  // the file the reader opened
    bool realTime;
    bool resumeAfterLastEvent = false;
    // What the last commit kept; used only by the thread that runs the pass.
    Platform::Trace::ReadPosition committedPosition;
    EventHandler eventHandler;
    EventBatchStore* batchStore = nullptr;
    std::function<void()> passEndHandler;
    std::function<bool()> logFileRenewal;
    // Opened by FileWriter; used by the pass's thread only.
    std::unique_ptr<Platform::Trace::LogFileWriter> fileWriter;
    std::uint64_t fileWriterInstance = 0;
    // The log file's fill signal, opened again for a file started anew, and when the last pass
    // began; used by the thread that runs the pass only.
    std::unique_ptr<Platform::Trace::PassSignal> passSignal;
    std::chrono::steady_clock::time_point passStarted;
    // The store held events back at the last pass; used by the worker thread only.
    bool lastPassHeld = false;
    // The first pass comes without waiting; set by Open before the worker starts, then the
    // worker's.
    bool passAtOnce = false;
    // Ends the worker's wait on the signal when Close runs.
    Platform::Trace::WaitInterrupt waitInterrupt;
};

}  // namespace Utils
