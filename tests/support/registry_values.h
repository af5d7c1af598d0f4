/*
 * Builds registry values as a type plus little-endian bytes, with text passing through one UTF-16
 * conversion and then gaining its terminator, and reads whole files back as text for comparison.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/types/text.h"

// Values as the registry stores them, for tests that set or compare raw data.
namespace RegistryValues {

namespace Registry = Platform::Registry;

inline std::vector<std::uint8_t> Utf16(const std::wstring& text) {
    return Platform::WideToUtf16Le(text);
}

// Text data with the terminating zero.
inline std::vector<std::uint8_t> Terminated(const std::wstring& text) {
    auto bytes = Utf16(text);
    // The terminator is one UTF-16 unit, so even an empty text yields two bytes.
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

inline Registry::Value Text(const std::wstring& text,
                            Registry::ValueType type = Registry::ValueType::String) {
    return {type, Terminated(text)};
}

// Shifts put the lowest byte first whatever the host's byte order: 0x12345678 gives 78 56 34 12.
inline Registry::Value DWord(std::uint32_t number) {
    return {Registry::ValueType::DWord,
            {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
             static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}};
}

inline Registry::Value QWord(std::uint64_t number) {
    Registry::Value value{Registry::ValueType::QWord, {}};
    for (int i = 0; i < 8; ++i)
        value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    return value;
}

// Adds no terminator and doesn't check the length against the type, so a three-byte DWord can be
// built.
inline Registry::Value Raw(Registry::ValueType type, std::vector<std::uint8_t> data) {
    return {type, std::move(data)};
}

inline std::filesystem::path RegistryDirectory(const std::filesystem::path& machineRoot) {
    return machineRoot / "var/lib/norvak/registry";
}

// A file that can't be opened gives an empty string, just as an empty file does.
inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace RegistryValues
