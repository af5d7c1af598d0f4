#pragma once

#include <cstdint>

#include "platform/types/guid.h"

// Vocabulary shared by the trace facility's writers and readers.
namespace Platform::Trace {

// Field types of self-describing events; the numbers are part of the log-file format.
enum class InType : std::uint16_t {
    Null = 0,
    UnicodeString = 1,  // UTF-16LE text with its terminating zero
    AnsiString = 2,     // 8-bit text with its terminating zero
    Int8 = 3,
    UInt8 = 4,
    Int16 = 5,
    UInt16 = 6,
    Int32 = 7,
    UInt32 = 8,
    Int64 = 9,
    UInt64 = 10,
    Float = 11,
    Double = 12,
    Boolean = 13,  // 32-bit
    Binary = 14,   // 16-bit byte count, then the bytes
    Guid = 15,
    Pointer = 16,
    FileTime = 17,
    SystemTime = 18,
    Sid = 19,
    HexInt32 = 20,
    HexInt64 = 21,
    CountedString = 300,      // 16-bit byte count, then UTF-16LE characters
    CountedAnsiString = 301,  // 16-bit byte count, then 8-bit characters
};

// How an event describes itself; only TraceLogging events carry their own field names.
enum class DecodingSource : std::uint8_t { XmlFile = 0, Wbem = 1, Wpp = 2, TraceLogging = 3 };

// Provider of the header event that opens every log file (opcode 0).
inline constexpr Guid kEventTraceGuid{
    0x68fdd900, 0x4a3e, 0x11d1, {0x84, 0xf4, 0x00, 0x00, 0xf8, 0x04, 0x64, 0xe3}};

// Trace levels. 0 in a session means every level.
inline constexpr std::uint8_t kLevelCritical = 1;
inline constexpr std::uint8_t kLevelError = 2;
inline constexpr std::uint8_t kLevelWarning = 3;
inline constexpr std::uint8_t kLevelInformation = 4;
inline constexpr std::uint8_t kLevelVerbose = 5;

}  // namespace Platform::Trace
