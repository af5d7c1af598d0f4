// The consumer's batch protocol: positions committed with the events, held events kept in the
// file, refused commits replayed one event at a time, overwritten records counted lost, and a
// bounded last pass.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pipeline/etw_consumer_helper.h"
#include "platform/eventlog/event_log.h"
#include "platform/trace/log_file.h"
#include "platform/trace/log_format.h"
#include "tests/support/log_file_words.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace {

using Platform::Error;
using Platform::Guid;
using Platform::Trace::ReadPosition;
using Utils::EventBatchStore;

constexpr Guid kProvider{0x6E6E6E6E, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};
constexpr std::uint64_t kInstance = 0x55aa55aa55aa55aaull;
constexpr std::int32_t kPassIntervalMs = 20;
constexpr std::chrono::milliseconds kWait{60000};

// A store that records committed batches and can be told to hold or to refuse commits.
class RecordingStore final : public EventBatchStore {
  public:
    std::optional<ReadPosition> LoadPosition() override {
        std::lock_guard lock(mutex_);
        return kept_;
    }
    bool BeginBatch() override {
        std::lock_guard lock(mutex_);
        pending_.clear();
        return true;
    }
    void PrepareEvent(std::size_t slot, const Guid&, long, const Platform::SystemTime&,
                      std::uint64_t, const Utils::EventDataList& properties) override {
        std::lock_guard lock(mutex_);
        if (slot >= prepared_.size())
            prepared_.resize(slot + 1);
        prepared_[slot] = properties.front().value.Int();
    }
    // Stores what was prepared at the slot, as a store that builds its rows ahead does, so that
    // a slot that does not match its event shows in what is stored.
    Outcome StoreEvent(std::size_t slot, const Guid&, long, const Platform::SystemTime&,
                       std::uint64_t, const Utils::EventDataList&) override {
        std::lock_guard lock(mutex_);
        const int number = slot < prepared_.size() ? prepared_[slot] : -1;
        if (holdFrom_ && number >= *holdFrom_)
            return Outcome::Held;
        pending_.push_back(number);
        offered_.push_back(number);
        if (delayPerEvent_.count() > 0)
            std::this_thread::sleep_for(delayPerEvent_);
        return Outcome::Stored;
    }
    bool CommitBatch(const ReadPosition& position) override {
        std::lock_guard lock(mutex_);
        if (refusedCommits_ > 0) {
            --refusedCommits_;
            pending_.clear();
            return false;
        }
        stored_.insert(stored_.end(), pending_.begin(), pending_.end());
        batchSizes_.push_back(pending_.size());
        pending_.clear();
        kept_ = position;
        return true;
    }
    void AbandonBatch() override {
        std::lock_guard lock(mutex_);
        pending_.clear();
    }
    void PassEnded(const PassSummary& summary) override {
        std::lock_guard lock(mutex_);
        summaries_.push_back(summary);
    }
    bool CommitsDurably() override {
        std::lock_guard lock(mutex_);
        return durable_;
    }
    void SetDurable(bool durable) {
        std::lock_guard lock(mutex_);
        durable_ = durable;
    }

    void HoldFrom(std::optional<int> number) {
        std::lock_guard lock(mutex_);
        holdFrom_ = number;
    }
    void RefuseCommits(int count) {
        std::lock_guard lock(mutex_);
        refusedCommits_ = count;
    }
    void DelayEachEvent(std::chrono::microseconds delay) {
        std::lock_guard lock(mutex_);
        delayPerEvent_ = delay;
    }
    std::vector<int> Stored() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }
    std::vector<int> Offered() const {
        std::lock_guard lock(mutex_);
        return offered_;
    }
    std::vector<std::size_t> BatchSizes() const {
        std::lock_guard lock(mutex_);
        return batchSizes_;
    }
    std::vector<PassSummary> Summaries() const {
        std::lock_guard lock(mutex_);
        return summaries_;
    }

  private:
    mutable std::mutex mutex_;
    bool durable_ = false;
    std::optional<ReadPosition> kept_;
    std::optional<int> holdFrom_;
    int refusedCommits_ = 0;
    std::chrono::microseconds delayPerEvent_{0};
    std::vector<int> prepared_;  // by slot, kept from batch to batch
    std::vector<int> pending_;
    std::vector<int> stored_;
    std::vector<int> offered_;
    std::vector<std::size_t> batchSizes_;
    std::vector<PassSummary> summaries_;
};

std::vector<int> Range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

class ConsumerBatchTest : public ::testing::Test {
  protected:
    std::wstring Path() const { return (root_.Path() / "Batch.etl").wstring(); }

    void CreateFile(std::uint32_t blockSize = 64 * 1024, std::uint64_t maximum = 8 << 20) {
        Platform::Trace::LogFileSettings settings;
        settings.sessionInstance = kInstance;
        settings.sessionName = L"Batch";
        settings.blockSizeBytes = blockSize;
        settings.maximumFileSizeBytes = maximum;
        ASSERT_EQ(Platform::Trace::CreateLogFile(Path(), settings), Error::Success);
        writer_ = Platform::Trace::LogFileWriter::Open(Path(), kInstance);
        ASSERT_NE(writer_, nullptr);
    }

    void Write(int first, int last, std::optional<Platform::FileTime> stamp = std::nullopt) {
        for (int n = first; n <= last; ++n) {
            Platform::Trace::EventDescriptor descriptor;
            descriptor.timestamp = stamp;
            ASSERT_EQ(writer_->Append(kProvider, "Batch.Test", descriptor,
                                      Platform::Trace::EventFields().Int32("Number", n)),
                      Error::Success);
        }
    }

    std::unique_ptr<Utils::ETWConsumerHelper> Open(RecordingStore& store) {
        auto consumer = std::make_unique<Utils::ETWConsumerHelper>(
            L"", Path(), false, Utils::EventHandler(), kPassIntervalMs);
        consumer->SetBatchStore(&store);
        consumer->Open(true);
        EXPECT_TRUE(consumer->IsOpen());
        return consumer;
    }

    // The header's words that say how many blocks were started and how far the consumer stored.
    std::pair<std::uint32_t, std::uint32_t> StartedAndStoredBelow() const {
        using Platform::Trace::detail::SharedState;
        const auto file = root_.Path() / "Batch.etl";
        return {TestSupport::SharedWord(file, &SharedState::blocksStarted),
                TestSupport::SharedWord(file, &SharedState::storedBelow)};
    }

    TestSupport::TempMachineRoot root_;
    std::unique_ptr<Platform::Trace::LogFileWriter> writer_;
};

TEST_F(ConsumerBatchTest, ANewConsumerReadsOnFromTheCommittedPosition) {
    CreateFile();
    RecordingStore store;
    Write(0, 4999);
    auto first = Open(store);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Stored().size() == 5000; }, kWait));
    first->Close();
    // Batches hold at most the batch limit, each committed with its position.
    for (const std::size_t size : store.BatchSizes())
        EXPECT_LE(size, Utils::ETWConsumerHelper::kMaxEventsPerBatch);

    Write(5000, 5009);
    auto second = Open(store);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Stored().size() == 5010; }, kWait));
    second->CloseAfterLastPass();
    EXPECT_EQ(store.Stored(), Range(0, 5009));
}

TEST_F(ConsumerBatchTest, EventsStampedInTheFutureDoNotHideLaterOnes) {
    CreateFile();
    RecordingStore store;
    // 2100-01-01 as FILETIME ticks.
    Write(0, 0, Platform::FileTime{157766400000000000ull});
    auto consumer = Open(store);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Stored().size() == 1; }, kWait));
    Write(1, 50);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Stored().size() == 51; }, kWait));
    consumer->Close();
    EXPECT_EQ(store.Stored(), Range(0, 50));
}

// A writer whose clock was set back stamps its events before those written earlier: they are
// stored all the same, in the order they were written.
TEST_F(ConsumerBatchTest, EventsStampedBeforeEarlierOnesComeInTheOrderOfWriting) {
    CreateFile();
    RecordingStore store;
    const std::uint64_t now = Platform::CurrentFileTime().ticks;
    Write(0, 9, Platform::FileTime{now});
    Write(10, 19, Platform::FileTime{now - 3600ull * Platform::FileTime::kTicksPerSecond});
    Write(20, 29);
    auto consumer = Open(store);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Stored().size() == 30; }, kWait));
    consumer->Close();
    EXPECT_EQ(store.Stored(), Range(0, 29));
}

// Events the file holds behind the kept position when the consumer opens (left by a crash, a
// stop or a switch-off) are not kept waiting for the interval, here far longer than the wait.
TEST_F(ConsumerBatchTest, ABacklogIsPassedOverAtOnce) {
    CreateFile();
    RecordingStore store;
    Write(0, 99);
    constexpr std::int32_t kTenMinutes = 600'000;
    for (const int last : {99, 149}) {
        Utils::ETWConsumerHelper consumer(L"", Path(), false, Utils::EventHandler(), kTenMinutes);
        consumer.SetBatchStore(&store);
        consumer.Open(true);
        ASSERT_TRUE(consumer.IsOpen());
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&] { return store.Stored().size() == static_cast<std::size_t>(last + 1); }, kWait))
            << "stored " << store.Stored().size();
        consumer.Close();
        Write(last + 1, last + 50);
    }
    EXPECT_EQ(store.Stored(), Range(0, 149));
}

// Only a pass that committed everything it read to a durable store tells the file's flush that
// the blocks before its start need not reach the disk.
TEST_F(ConsumerBatchTest, APassThatCommittedAllItReadDurablySaysSoInTheHeader) {
    struct Case {
        const char* what;
        bool durable;
        bool held;
        bool says;
    };
    const Case cases[] = {
        {"a durable store", true, false, true},
        {"a store that keeps nothing", false, false, false},
        {"a durable store that holds the events", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CreateFile();
        RecordingStore store;
        store.SetDurable(c.durable);
        if (c.held)
            store.HoldFrom(0);
        Write(0, 4999);  // several blocks
        Utils::ETWConsumerHelper consumer(L"", Path(), false, Utils::EventHandler(), 3'600'000);
        consumer.SetBatchStore(&store);
        consumer.Open(true);
        consumer.CloseAfterLastPass();
        ASSERT_EQ(store.Stored().size(), c.held ? 0u : 5000u);
        const auto [started, storedBelow] = StartedAndStoredBelow();
        ASSERT_GT(started, 2u);
        // Everything was written before the pass began, in the blocks before the current one.
        EXPECT_EQ(storedBelow, c.says ? started - 1 : 0u);
    }
}

TEST_F(ConsumerBatchTest, HeldEventsStayInTheFileUntilTheStoreTakesThem) {
    CreateFile();
    RecordingStore store;
    store.HoldFrom(10);
    Write(0, 29);
    auto consumer = Open(store);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Summaries().size() >= 3; }, kWait));
    // Nothing of a held batch is kept, and the passes say how many events wait.
    EXPECT_TRUE(store.Stored().empty());
    const auto held = store.Summaries().back();
    EXPECT_TRUE(held.held);
    EXPECT_EQ(held.eventsWaiting, 30u);

    store.HoldFrom(std::nullopt);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Stored().size() == 30; }, kWait));
    consumer->Close();
    EXPECT_EQ(store.Stored(), Range(0, 29));
}

TEST_F(ConsumerBatchTest, ARefusedCommitIsReplayedOneEventAtATime) {
    CreateFile();
    RecordingStore store;
    store.RefuseCommits(1);
    Write(0, 5);
    auto consumer = Open(store);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Stored().size() == 6; }, kWait));
    consumer->Close();
    EXPECT_EQ(store.Stored(), Range(0, 5));
    // The refused batch of six, then each of them on its own.
    EXPECT_EQ(store.BatchSizes(), (std::vector<std::size_t>{1, 1, 1, 1, 1, 1}));
}

TEST_F(ConsumerBatchTest, OverwrittenRecordsAreCountedLostOnceAndReported) {
    constexpr std::uint32_t kBlock = 4096;
    CreateFile(kBlock, Platform::Trace::detail::kHeaderSize + 4 * kBlock);
    RecordingStore store;
    Write(0, 2999);  // far beyond the four blocks the file keeps
    auto consumer = Open(store);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !store.Stored().empty(); }, kWait));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Summaries().size() >= 3; }, kWait));
    consumer->Close();

    const std::vector<int> stored = store.Stored();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored, Range(stored.front(), 2999));
    std::uint64_t lost = 0;
    for (const auto& summary : store.Summaries())
        lost += summary.eventsLost;
    EXPECT_EQ(lost, static_cast<std::uint64_t>(stored.front()));

    std::uint64_t fileCount = 0;
    Platform::Trace::LogFileReader::Open(Path())->Process(
        Platform::FileTime{}, [&](const Platform::Trace::EventRecord& record) {
            if (record.providerId != Platform::Trace::kEventTraceGuid)
                return;
            std::uint32_t size = 0;
            Platform::Trace::GetPropertySize(record, L"EventsLost", size);
            Platform::Trace::GetProperty(record, L"EventsLost",
                                         reinterpret_cast<std::uint8_t*>(&fileCount), size);
        });
    EXPECT_EQ(fileCount, lost);

    int entries = 0;
    for (const auto& entry : Platform::EventLog::ReadEntries()) {
        if (!entry.strings.empty() &&
            entry.strings.front().find(std::to_wstring(lost) + L" events were overwritten") !=
                std::wstring::npos)
            ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(ConsumerBatchTest, TheLastPassStopsAtItsBudgetAndTheRestWaitsInTheFile) {
    CreateFile();
    RecordingStore store;
    store.SetDurable(true);
    store.DelayEachEvent(std::chrono::milliseconds(2));
    auto consumer = std::make_unique<Utils::ETWConsumerHelper>(L"", Path(), false,
                                                               Utils::EventHandler(), 3'600'000);
    consumer->SetBatchStore(&store);
    consumer->Open(true);
    Write(0, 5999);  // about twelve seconds of storing at this store's pace

    const auto started = std::chrono::steady_clock::now();
    consumer->CloseAfterLastPass();
    const auto took = std::chrono::steady_clock::now() - started;
    // The budget is looked at between batches, so the pass ends within a batch of it; one that
    // ignored it would take the whole twelve seconds. The margin leaves room for a sanitizer
    // build on a loaded machine.
    EXPECT_LT(took, Utils::ETWConsumerHelper::kLastPassBudget + std::chrono::seconds(5));
    const std::size_t storedAtStop = store.Stored().size();
    EXPECT_GT(storedAtStop, 0u);
    EXPECT_LT(storedAtStop, 6000u);
    EXPECT_EQ(store.Summaries().back().eventsWaiting, 6000u - storedAtStop);
    // What waits in the file must still reach the disk at the flush.
    EXPECT_EQ(StartedAndStoredBelow().second, 0u);

    store.DelayEachEvent(std::chrono::microseconds(0));
    auto next = Open(store);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return store.Stored().size() == 6000; }, kWait));
    next->Close();
    EXPECT_EQ(store.Stored(), Range(0, 5999));
}

}  // namespace
