#include "utils/etw_consumer_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/trace/session.h"
#include "platform/types/local_time.h"
#include "platform/types/text.h"

namespace Utils {
namespace {

using Platform::Variant;
using Platform::Trace::InType;

constexpr std::uint32_t kSuccess = 0;

// Reads a fixed-size value from the start of the bytes; false when there are too few.
template <typename T>
bool ReadValue(const std::vector<std::uint8_t>& bytes, T& value) {
    if (bytes.size() < sizeof(T))
        return false;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return true;
}

// The value made from a fixed-size value at the start of the bytes; nothing when too short.
template <typename T, typename Make>
std::optional<Variant> FixedSize(const std::vector<std::uint8_t>& bytes, Make make) {
    T value{};
    if (!ReadValue(bytes, value))
        return std::nullopt;
    return make(value);
}

// UTF-16LE code units up to the first NUL, or to the end of the range when there is none.
std::wstring Utf16UpToNul(const std::uint8_t* data, std::size_t size) {
    std::size_t length = 0;
    // Both bytes of a unit must lie inside the range, so an odd last byte is dropped: 5 bytes
    // without a NUL give length 4.
    while (length + 1 < size && (data[length] != 0 || data[length + 1] != 0))
        length += 2;
    return Platform::Utf16LeToWide(data, length);
}

// The value of a property's bytes by its in-type; nothing when the bytes are too short for it.
std::optional<Variant> ValueOf(InType inType, const std::vector<std::uint8_t>& bytes) {
    switch (inType) {
        case InType::UnicodeString:
            return Variant::FromBStr(Utf16UpToNul(bytes.data(), bytes.size()));
        case InType::AnsiString: {
            const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
            return Variant::FromBStr(Platform::Utf8ToWideLossy(std::string(bytes.begin(), end)));
        }
        case InType::CountedString: {
            std::uint16_t byteCount = 0;
            if (!ReadValue(bytes, byteCount))
                return std::nullopt;
            const std::size_t available = bytes.size() - sizeof(byteCount);
            return Variant::FromBStr(Utf16UpToNul(bytes.data() + sizeof(byteCount),
                                                  std::min<std::size_t>(byteCount, available)));
        }
        case InType::Int8:
            return FixedSize<std::int8_t>(bytes, Variant::FromI1);
        case InType::UInt8:  // widened so that 128-255 stay positive
            return FixedSize<std::uint8_t>(bytes,
                                           [](std::uint8_t v) { return Variant::FromI2(v); });
        case InType::Int16:
            return FixedSize<std::int16_t>(bytes, Variant::FromI2);
        case InType::UInt16:
            return FixedSize<std::uint16_t>(bytes, Variant::FromUI2);
        case InType::Int32:
            return FixedSize<std::int32_t>(bytes, Variant::FromInt);
        case InType::UInt32:
            return FixedSize<std::uint32_t>(bytes, Variant::FromUInt);
        case InType::Int64:
            return FixedSize<std::int64_t>(bytes, Variant::FromI8);
        case InType::UInt64:
            return FixedSize<std::uint64_t>(bytes, Variant::FromUI8);
        case InType::Float:
            return FixedSize<float>(bytes, Variant::FromR4);
        case InType::Double:
            return FixedSize<double>(bytes, Variant::FromR8);
        case InType::Boolean:
            return FixedSize<std::int32_t>(
                bytes, [](std::int32_t v) { return Variant::FromBool(v != 0); });
        default:
            return Variant();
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
    // Has to happen here: from the base destructor, Stop would no longer reach this class's
    // EndWait, and the members the worker uses would be gone.
    Close();
}

void ETWConsumerHelper::Open(bool resume) {
    if (reader)
        return;
    resumeAfterLastEvent = resume;
    std::wstring path = logFileName;
    if (realTime) {
        const auto session = Platform::Trace::FindSession(loggerName);
        // The session's own path takes the place of logFileName. With no such session the path
        // stays empty, which skips the renewal below and leaves the consumer closed.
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
    // Set before Start because the worker takes this position over. The reset keeps a position
    // from an earlier Open out of this one.
    committedPosition = Platform::Trace::ReadPosition();
    if (resume && batchStore)
        committedPosition = batchStore->LoadPosition().value_or(Platform::Trace::ReadPosition());
    traceOpen = true;
    Start(true);
}

void ETWConsumerHelper::Close() {
    if (traceOpen.exchange(false))
        reader->Close();
    Stop();
    reader.reset();
    fileWriter.reset();
}

void ETWConsumerHelper::CloseAfterLastPass() {
    // Once the worker has been joined nothing else reads the file, so the pass may run here.
    Stop();
    // Still set for a real-time consumer whose thread ended after its one pass, so that one gets a
    // last pass too. The budget starts after the join, so a long running pass does not use it up.
    if (traceOpen)
        RunPass(std::chrono::steady_clock::now() + kLastPassBudget);
    Close();
}

bool ETWConsumerHelper::BackgroundThreadDoWork() {
    // Close may have cleared the flag between the end of the wait and this call.
    if (traceOpen)
        RunPass(std::nullopt);
    return !realTime;
}

bool ETWConsumerHelper::Decode(const Platform::Trace::EventRecord& record, DecodedEvent& event) {
    if (record.providerId == Platform::Trace::kEventTraceGuid && record.opcode == 0)
        return false;
    Platform::Trace::TraceEventInfo info;
    const auto status = Platform::ToNumber(Platform::Trace::GetEventInformation(record, info));
    if (status != kSuccess) {
        std::printf("GetEventInformation failed with %lu\n", static_cast<unsigned long>(status));
        return false;
    }
    if (info.decodingSource != Platform::Trace::DecodingSource::TraceLogging)
        return false;
    event.providerId = info.providerId;
    event.opcode = record.opcode;
    event.localTime = LocalTimeOf(record.timestamp);
    event.nanoseconds = (record.timestamp.ticks % Platform::FileTime::kTicksPerSecond) * 100;
    event.properties.clear();
    for (std::size_t index = 0; index < info.topLevelProperties.size(); ++index) {
        EventData data;
        if (DecodeProperty(record, info, static_cast<std::uint16_t>(index), data.name,
                           data.value) != kSuccess) {
            std::printf("Printing top level properties failed.\n");
            break;
        }
        event.properties.push_back(std::move(data));
    }
    return true;
}

std::uint32_t ETWConsumerHelper::DecodeProperty(const Platform::Trace::EventRecord& record,
                                                const Platform::Trace::TraceEventInfo& info,
                                                std::uint16_t index, std::wstring& name,
                                                Platform::Variant& value) {
    const auto& property = info.topLevelProperties.at(index);
    name = property.name;
    value = Variant();
    std::uint32_t size = 0;
    if (const auto status = Platform::Trace::GetPropertySize(record, name, size);
        status != Platform::Error::Success) {
        return Platform::ToNumber(status);
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        std::printf("Failed to allocate memory for property info (size=%lu).\n",
                    static_cast<unsigned long>(size));
        return Platform::ToNumber(Platform::Error::OutOfMemory);
    }
    if (const auto status = Platform::Trace::GetProperty(record, name, bytes.data(), size);
        status != Platform::Error::Success) {
        return Platform::ToNumber(status);
    }
    const auto decoded = ValueOf(property.inType, bytes);
    if (!decoded)
        return Platform::ToNumber(Platform::Error::InvalidData);
    value = *decoded;
    return kSuccess;
}

}  // namespace Utils
