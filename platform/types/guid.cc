/*
 * Converts 128-bit identifiers to and from braced hexadecimal text and makes random ones. The text
 * shows data1 to data3 as numbers and data4 byte by byte, and Parse reads the same positions that
 * ToString writes, so a printed value reads back equal. Parsing reports bad text as an empty
 * result, while a failing random source ends in an exception.
 */
#include "platform/types/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <system_error>

namespace Platform {
namespace {

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// The value of count hexadecimal digits at text[pos]; nothing when any is not one.
std::optional<std::uint32_t> HexField(std::wstring_view text, std::size_t pos, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace

std::wstring Guid::ToString() const {
    // Room for the 38 characters and the closing NUL that swprintf writes.
    wchar_t buffer[39];
    std::swprintf(buffer, std::size(buffer), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  data1, data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5],
                  data4[6], data4[7]);
    return buffer;
}

std::optional<Guid> Guid::Parse(std::wstring_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' ||
        text[14] != L'-' || text[19] != L'-' || text[24] != L'-')
        return std::nullopt;
    // The length test above keeps these reads inside the text, since HexField does not check
    // bounds itself.
    const auto data1 = HexField(text, 1, 8);
    const auto data2 = HexField(text, 10, 4);
    const auto data3 = HexField(text, 15, 4);
    if (!data1 || !data2 || !data3)
        return std::nullopt;
    Guid guid;
    guid.data1 = *data1;
    guid.data2 = static_cast<std::uint16_t>(*data2);
    guid.data3 = static_cast<std::uint16_t>(*data3);
    // The hyphen at 24 splits data4 in the text, hence the step from 22 to 25.
    constexpr std::size_t kBytePositions[] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t i = 0; i < guid.data4.size(); ++i) {
        const auto byte = HexField(text, kBytePositions[i], 2);
        if (!byte)
            return std::nullopt;
        guid.data4[i] = static_cast<std::uint8_t>(*byte);
    }
    return guid;
}

Guid Guid::NewRandom() {
    std::uint8_t bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // A call may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
        // goes on from the bytes already filled.
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    Guid guid;
    std::memcpy(&guid.data1, bytes, 4);
    std::memcpy(&guid.data2, bytes + 4, 2);
    std::memcpy(&guid.data3, bytes + 6, 2);
    std::memcpy(guid.data4.data(), bytes + 8, 8);
    // Version 4 in the top four bits of data3, variant 10 in the top two bits of data4[0].
    guid.data3 = static_cast<std::uint16_t>((guid.data3 & 0x0FFF) | 0x4000);
    // A first byte of 0xFF becomes 0xBF, and data3 0xABCD above becomes 0x4BCD.
    guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3F) | 0x80);
    return guid;
}

}  // namespace Platform
