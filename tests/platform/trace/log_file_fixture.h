/*
 * Supplies the log file, the numbered test events and the reading helpers that the log tests
 * share. An event's number goes in twice, as integers and as text, and decoding compares the two,
 * so a mixed or torn record shows itself. Tests create a file through the fixture, append numbered
 * events, and read them back through a pass that also checks the header event. Settings and
 * opening use the same session instance, which ties the writer to the file just created.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/trace/consumer.h"
#include "platform/trace/log_file.h"
#include "tests/support/temp_root.h"

// A log file in a temporary directory, and numbered events whose fields prove that they arrived
// whole: "Writer" and "Index" name the event, "Payload" repeats both as text.
namespace TraceTest {

inline constexpr Platform::Guid kProvider{
    0x1b2c3d4e, 0x5f60, 0x4172, {0x83, 0x94, 0xa5, 0xb6, 0xc7, 0xd8, 0xe9, 0xfa}};
inline constexpr std::string_view kProviderName = "Norvak.Test.Provider";
inline constexpr std::uint64_t kInstance = 0x0123456789abcdefull;

// What a pass delivered of one numbered event.
struct Delivered {
    std::uint32_t writer = 0;
    std::uint32_t index = 0;
    std::uint64_t timestamp = 0;
    bool whole = false;  // every field present and the payload agrees with writer and index
};

// Writers up to 9999 and indices up to 99999999 give exactly 21 characters, for example
// payload-0002-00000017. Tests rely on this to treat all records as equally long. Even the largest
// 32-bit values need only 29 characters and fit the buffer.
inline std::string PayloadText(std::uint32_t writer, std::uint32_t index) {
    char text[48];
    std::snprintf(text, sizeof text, "payload-%04u-%08u", writer, index);
    return text;
}

// The order matters: the damage tests find a record by its payload being last and compute the
// position of the second field's type from the name of the first.
inline Platform::Trace::EventFields NumberedFields(std::uint32_t writer, std::uint32_t index) {
    Platform::Trace::EventFields fields;
    fields.UInt32("Writer", writer)
        .UInt32("Index", index)
        .AnsiString("Payload", PayloadText(writer, index));
    return fields;
}

inline Platform::Trace::EventDescriptor NumberedDescriptor() {
    Platform::Trace::EventDescriptor descriptor;
    descriptor.name = "Numbered";
    return descriptor;
}

inline Platform::Error AppendNumbered(Platform::Trace::LogFileWriter& writer,
                                      std::uint32_t writerId, std::uint32_t index) {
    return writer.Append(kProvider, kProviderName, NumberedDescriptor(),
                         NumberedFields(writerId, index));
}

template <typename T>
bool ReadProperty(const Platform::Trace::EventRecord& record, const std::wstring& name, T& value) {
    std::uint32_t size = 0;
    // The stored size must equal the size of T exactly, so a field of another width is refused and
    // not partly filled. T has to be a plain type whose bytes may be overwritten.
    if (Platform::Trace::GetPropertySize(record, name, size) != Platform::Error::Success ||
        size != sizeof value)
        return false;
    return Platform::Trace::GetProperty(record, name, reinterpret_cast<std::uint8_t*>(&value),
                                        sizeof value) == Platform::Error::Success;
}

inline Delivered Decode(const Platform::Trace::EventRecord& record) {
    Delivered delivered;
    // The timestamp is set first, so an event that fails a check below still carries it; whole
    // stays false on each early return.
    delivered.timestamp = record.timestamp.ticks;
    std::uint32_t size = 0;
    if (!ReadProperty(record, L"Writer", delivered.writer) ||
        !ReadProperty(record, L"Index", delivered.index) ||
        Platform::Trace::GetPropertySize(record, L"Payload", size) != Platform::Error::Success)
        return delivered;
    std::string payload(size, '\0');
    if (Platform::Trace::GetProperty(record, L"Payload",
                                     reinterpret_cast<std::uint8_t*>(payload.data()),
                                     size) != Platform::Error::Success)
        return delivered;
    // The property's size includes the terminator, so the expected text needs one as well.
    delivered.whole = payload == PayloadText(delivered.writer, delivered.index) + '\0' &&
                      record.eventName == "Numbered" && record.providerId == kProvider;
    return delivered;
}

// The numbered events of one pass, header event left out (Process must deliver it first).
inline std::vector<Delivered> ReadNumbered(Platform::Trace::LogFileReader& reader,
                                           Platform::FileTime start = {}) {
    std::vector<Delivered> events;
    bool first = true;
    const Platform::Error status =
        reader.Process(start, [&](const Platform::Trace::EventRecord& record) {
            const bool header =
                record.providerId == Platform::Trace::kEventTraceGuid && record.opcode == 0;
            // One comparison covers both mistakes: a first event that is not the header, and a
            // header that turns up later.
            EXPECT_EQ(header, first) << "the header event comes first, and only once";
            first = false;
            if (!header)
                events.push_back(Decode(record));
        });
    // A failed pass is recorded but does not stop the test; the caller gets the events delivered
    // so far.
    EXPECT_EQ(status, Platform::Error::Success);
    return events;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // These iterators read raw characters. The formatted kind would skip bytes that look like
    // white space. A file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // Truncating first lets a shorter image replace a longer one without leaving its old tail. The
    // stream closes on return, so the data is written out before a reader opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A temporary directory with one log file of the given geometry.
class LogFileTest : public ::testing::Test {
  protected:
    std::filesystem::path FilePath() const { return root_.Path() / "Session.etl"; }

    Platform::Trace::LogFileSettings Settings(std::uint32_t blockSize, std::uint64_t maximumSize,
                                              bool circular) const {
        Platform::Trace::LogFileSettings settings;
        settings.sessionInstance = kInstance;
        settings.sessionGuid = Platform::Guid{0xabcdef01, 0x2345, 0x6789, {1, 2, 3, 4, 5, 6, 7, 8}};
        settings.sessionName = L"Test_Session";
        settings.blockSizeBytes = blockSize;
        settings.maximumFileSizeBytes = maximumSize;
        settings.circular = circular;
        return settings;
    }

    // Failures are recorded with EXPECT because the fatal ASSERT macros need a function returning
    // void. The result can therefore be null after a failure.
    std::unique_ptr<Platform::Trace::LogFileWriter> Create(std::uint32_t blockSize,
                                                           std::uint64_t maximumSize,
                                                           bool circular) {
        EXPECT_EQ(Platform::Trace::CreateLogFile(FilePath().wstring(),
                                                 Settings(blockSize, maximumSize, circular)),
                  Platform::Error::Success);
        auto writer = Platform::Trace::LogFileWriter::Open(FilePath().wstring(), kInstance);
        EXPECT_NE(writer, nullptr);
        return writer;
    }

    std::unique_ptr<Platform::Trace::LogFileReader> OpenReader() const {
        auto reader = Platform::Trace::LogFileReader::Open(FilePath().wstring());
        EXPECT_NE(reader, nullptr);
        return reader;
    }

    // The framework builds a new fixture object for each test, so each test gets its own root.
    TestSupport::TempMachineRoot root_;
};

}  // namespace TraceTest
