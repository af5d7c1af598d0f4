#include "pipeline/etw_consumer_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/trace/session.h"
#include "platform/types/local_time.h"
#include "platform/types/text.h"

namespace Utils {
namespace {

using Platform::Variant;
using Platform::Trace::InType;

constexpr std::uint32_t kSuccess = 0;

// The bytes of one property, read in place.
struct PropertyBytes {
    const std::uint8_t* data;
    std::size_t size;
};

// The value made from a fixed-size value at the start of the bytes; nothing when too short.
template <typename T, typename Make>
std::optional<Variant> FixedSize(PropertyBytes bytes, Make make) {
    if (bytes.size < sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data, sizeof(T));
    return make(value);
}

// UTF-16LE code units up to the first NUL, or to the end of the range when there is none,
// decoded into `text`.
void Utf16UpToNul(const std::uint8_t* data, std::size_t size, std::wstring& text) {
    std::size_t length = 0;
    while (length + 1 < size && (data[length] != 0 || data[length + 1] != 0))
        length += 2;
    Platform::AssignUtf16LeToWide(data, length, text);
}

// The value of a property's bytes by its in-type, into `value`; false when the bytes are too
// short for it. Text goes into the string `value` already holds, so that the entries of a
// reused event allocate nothing for text no longer than before.
bool DecodeValue(InType inType, PropertyBytes bytes, Variant& value) {
    const auto fixed = [&](std::optional<Variant> decoded) {
        if (decoded)
            value = std::move(*decoded);
        return decoded.has_value();
    };
    switch (inType) {
        case InType::UnicodeString:
            Utf16UpToNul(bytes.data, bytes.size, value.ClearedBStr());
            return true;
        case InType::AnsiString: {
            const auto* text = reinterpret_cast<const char*>(bytes.data);
            const std::string_view ansi(text, std::find(text, text + bytes.size, '\0') - text);
            value = Variant::FromBStr(Platform::Utf8ToWideLossy(ansi));
            return true;
        }
        case InType::CountedString: {
            std::uint16_t byteCount = 0;
            if (bytes.size < sizeof(byteCount))
                return false;
            std::memcpy(&byteCount, bytes.data, sizeof(byteCount));
            const std::size_t available = bytes.size - sizeof(byteCount);
            Utf16UpToNul(bytes.data + sizeof(byteCount),
                         std::min<std::size_t>(byteCount, available), value.ClearedBStr());
            return true;
        }
        case InType::Int8:
            return fixed(FixedSize<std::int8_t>(bytes, Variant::FromI1));
        case InType::UInt8:  // widened so that 128-255 stay positive
            return fixed(
                FixedSize<std::uint8_t>(bytes, [](std::uint8_t v) { return Variant::FromI2(v); }));
        case InType::Int16:
            return fixed(FixedSize<std::int16_t>(bytes, Variant::FromI2));
        case InType::UInt16:
            return fixed(FixedSize<std::uint16_t>(bytes, Variant::FromUI2));
        case InType::Int32:
            return fixed(FixedSize<std::int32_t>(bytes, Variant::FromInt));
        case InType::UInt32:
            return fixed(FixedSize<std::uint32_t>(bytes, Variant::FromUInt));
        case InType::Int64:
            return fixed(FixedSize<std::int64_t>(bytes, Variant::FromI8));
        case InType::UInt64:
            return fixed(FixedSize<std::uint64_t>(bytes, Variant::FromUI8));
        case InType::Float:
            return fixed(FixedSize<float>(bytes, Variant::FromR4));
        case InType::Double:
            return fixed(FixedSize<double>(bytes, Variant::FromR8));
        case InType::Boolean:
            return fixed(FixedSize<std::int32_t>(
                bytes, [](std::int32_t v) { return Variant::FromBool(v != 0); }));
        default:
            value = Variant();
            return true;
    }
}

// The local calendar time of a timestamp; all zeros when it has none.
Platform::SystemTime LocalTimeOf(Platform::FileTime timestamp) {
    const auto utc = Platform::ToSystemTime(timestamp);
    const auto local = utc ? Platform::UtcToLocal(*utc) : std::nullopt;
    return local.value_or(Platform::SystemTime{});
}

}  // namespace

ETWConsumerHelper::ETWConsumerHelper(const std::wstring& loggerNameValue,
                                     const std::wstring& logFileNameValue, bool realTimeValue,
                                     EventHandler&& eventHandlerValue, std::int32_t workIntervalMs)
    : BGThreadWorker(workIntervalMs),
      loggerName(loggerNameValue),
      logFileName(logFileNameValue),
      realTime(realTimeValue),
      eventHandler(std::move(eventHandlerValue)) {}

ETWConsumerHelper::~ETWConsumerHelper() {
    Close();
}

void ETWConsumerHelper::Open(bool resume) {
    if (reader)
        return;
    resumeAfterLastEvent = resume;
    std::wstring path = logFileName;
    if (realTime) {
        const auto session = Platform::Trace::FindSession(loggerName);
        path = session ? session->settings.logFilePath : std::wstring();
    }
    readPath = path;
    reader = path.empty() ? nullptr : Platform::Trace::LogFileReader::Open(path);
    if (!reader && !path.empty() && logFileRenewal) {
        HandleUnusableFile(*FileProblem(Platform::Error::InvalidData, 0));
        reader = Platform::Trace::LogFileReader::Open(path);
    }
    if (!reader)
        return;
    committedPosition = Platform::Trace::ReadPosition();
    if (resume && batchStore)
        committedPosition = batchStore->LoadPosition().value_or(Platform::Trace::ReadPosition());
    // Events already waiting (in a taken-over session's file, or one gone on with) are not kept
    // waiting for the interval.
    passAtOnce = resume && HoldsEventsNotTaken();
    traceOpen = true;
    Start(true);
}

void ETWConsumerHelper::Close() {
    if (traceOpen.exchange(false))
        reader->Close();
    Stop();
    reader.reset();
    fileWriter.reset();
    passSignal.reset();
}

void ETWConsumerHelper::CloseAfterLastPass() {
    // Once the worker has been joined nothing else reads the file, so the pass may run here.
    Stop();
    if (traceOpen) {
        // Marked as every pass is, so that the header can say how far the last pass stored.
        FollowPassSignal();
        MarkPass();
        RunPass(std::chrono::steady_clock::now() + kLastPassBudget);
    }
    Close();
}

bool ETWConsumerHelper::BackgroundThreadDoWork() {
    if (traceOpen)
        RunPass(std::nullopt);
    return !realTime;
}

bool ETWConsumerHelper::WaitForWork(std::int32_t intervalMs) {
    using Clock = std::chrono::steady_clock;
    using Signal = Platform::Trace::PassSignal;
    const std::uint32_t seen = waitInterrupt.Seen();
    if (StopEvent().IsSet())
        return false;
    FollowPassSignal();
    if (std::exchange(passAtOnce, false)) {
        passStarted = Clock::now();
        MarkPass();
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(intervalMs);
    auto waitOnStop = [this](Clock::time_point until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        return Platform::WaitFor(StopEvent(), std::max(left, std::chrono::milliseconds(0))) ==
               Platform::WaitStatus::Timeout;
    };
    Signal::Woken woken = Signal::Woken::Failed;
    if (passSignal) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        woken = passSignal->Wait(left, waitInterrupt, seen);
    }
    switch (woken) {
        case Signal::Woken::Interrupted:
            return false;
        case Signal::Woken::Filled:
            if (lastPassHeld && !waitOnStop(passStarted + kEarliestNextPass))
                return false;
            break;
        case Signal::Woken::TimedOut:
            break;
        case Signal::Woken::Failed:
            // No signal to wait on (the file is damaged or gone): the interval as before.
            passSignal.reset();
            if (!waitOnStop(deadline))
                return false;
            break;
    }
    passStarted = Clock::now();
    MarkPass();
    return true;
}

bool ETWConsumerHelper::HoldsEventsNotTaken() {
    bool found = false;
    static_cast<void>(reader->Process(
        committedPosition, [](const Platform::Trace::LogFileReader::PassOutline&) {},
        [&found](const Platform::Trace::EventRecord&) {
            found = true;
            return false;
        }));
    return found;
}

void ETWConsumerHelper::FollowPassSignal() {
    if (passSignal && passSignal->StillAt(readPath))
        return;
    passSignal = Platform::Trace::PassSignal::Open(readPath);
    MarkPass();
}

void ETWConsumerHelper::MarkPass() {
    if (passSignal && !passSignal->Mark())
        passSignal.reset();
}

void ETWConsumerHelper::EndWait() {
    waitInterrupt.Interrupt();
}

bool ETWConsumerHelper::Decode(const Platform::Trace::EventRecord& record, DecodedEvent& event) {
    if (record.providerId == Platform::Trace::kEventTraceGuid && record.opcode == 0)
        return false;
    const auto status = Platform::ToNumber(Platform::Trace::CheckEventSchema(record));
    if (status != kSuccess) {
        std::printf("GetEventInformation failed with %lu\n", static_cast<unsigned long>(status));
        return false;
    }
    if (record.decodingSource != Platform::Trace::DecodingSource::TraceLogging)
        return false;
    event.providerId = record.providerId;
    event.opcode = record.opcode;
    event.localTime = LocalTimeOf(record.timestamp);
    event.nanoseconds = (record.timestamp.ticks % Platform::FileTime::kTicksPerSecond) * 100;
    // The entries of the previous event are overwritten in place, so their names keep their
    // storage.
    const std::size_t count = record.properties.size();
    event.properties.resize(count);
    for (std::size_t index = 0; index < count; ++index) {
        EventData& data = event.properties[index];
        if (DecodeProperty(record, index, data.name, data.value) != kSuccess) {
            std::printf("Printing top level properties failed.\n");
            event.properties.resize(index);
            break;
        }
    }
    return true;
}

std::uint32_t ETWConsumerHelper::DecodeProperty(const Platform::Trace::EventRecord& record,
                                                std::size_t index, std::wstring& name,
                                                Platform::Variant& value) {
    const auto& property = record.properties[index];
    name = property.name;
    if (index >= record.propertyData.size()) {
        value = Variant();
        return Platform::ToNumber(Platform::Error::NotFound);
    }
    const auto& data = record.propertyData[index];
    if (!DecodeValue(property.inType, PropertyBytes{data.data(), data.size()}, value)) {
        value = Variant();
        return Platform::ToNumber(Platform::Error::InvalidData);
    }
    return kSuccess;
}

}  // namespace Utils
