/*
 * Finds one section of an ELF file by name and returns its bytes. ReadElfSection checks the
 * identification bytes and picks the 32- or 64-bit header types; FindSection then walks from the
 * file header to the section table, from there to the name table, and last to the matching
 * section. All reads go through BoundedFile, which checks them against the size taken when the
 * file was opened. Any failed check ends the search with no result.
 */
#include "platform/version/elf_section.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/types/unique_fd.h"

namespace Platform::Version {
namespace {

// Caps what ReadBytes allocates, for the name table as well as for the section asked for.
constexpr std::uint64_t kMaxSectionSize = 16 * 1024 * 1024;
// Far more sections than any linker writes; bounds the header table we read.
constexpr std::uint64_t kMaxSectionCount = 1 << 20;

// One open file with its size, read at offsets that are checked against that size.
class BoundedFile {
  public:
    // Keeps the descriptor only for a regular file whose size is known, so Valid() also means that
    // size_ can be relied on for bounds checks.
    explicit BoundedFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat status {};
        if (fd_.Valid() && ::fstat(fd_.Get(), &status) == 0 && S_ISREG(status.st_mode))
            size_ = static_cast<std::uint64_t>(status.st_size);
        else
            fd_.Close();
    }

    bool Valid() const { return fd_.Valid(); }

    // Written with a subtraction because offset + size could wrap around; the first test keeps
    // size_ - offset from going below zero.
    bool Contains(std::uint64_t offset, std::uint64_t size) const {
        return offset <= size_ && size <= size_ - offset;
    }

    bool ReadAt(std::uint64_t offset, void* out, std::uint64_t size) const {
        if (!Contains(offset, size))
            return false;
        auto* bytes = static_cast<char*>(out);
        // pread may deliver less than asked, so it is repeated from where it stopped. A count of 0
        // means the file has become shorter since it was opened, and the read fails.
        while (size > 0) {
            const ssize_t count = ::pread(fd_.Get(), bytes, size, static_cast<off_t>(offset));
            if (count <= 0)
                return false;
            bytes += count;
            offset += static_cast<std::uint64_t>(count);
            size -= static_cast<std::uint64_t>(count);
        }
        return true;
    }

  private:
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// Copies the bytes into a Header object, so the offset in the file needs no alignment. Header must
// be a plain struct laid out as in the file.
template <typename Header>
std::optional<Header> ReadStruct(const BoundedFile& file, std::uint64_t offset) {
    Header value;
    if (!file.ReadAt(offset, &value, sizeof value))
        return std::nullopt;
    return value;
}

std::optional<std::string> ReadBytes(const BoundedFile& file, std::uint64_t offset,
                                     std::uint64_t size) {
    // Tested before the string is allocated, so a false size in a header cannot ask for a huge
    // buffer.
    if (size > kMaxSectionSize || !file.Contains(offset, size))
        return std::nullopt;
    std::string bytes(size, '\0');
    if (!file.ReadAt(offset, bytes.data(), size))
        return std::nullopt;
    return bytes;
}

// The NUL-terminated name at an offset of the section-name table; nothing when it runs out.
std::optional<std::string_view> NameAt(std::string_view table, std::uint64_t offset) {
    if (offset >= table.size())
        return std::nullopt;
    const std::string_view rest = table.substr(offset);
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos)
        return std::nullopt;
    return rest.substr(0, end);
}

template <typename FileHeader, typename SectionHeader>
std::optional<std::string> FindSection(const BoundedFile& file, std::string_view sectionName) {
    // The table is read straight into an array of SectionHeader, so the entry size the file states
    // must be exactly that of the struct.
    const auto header = ReadStruct<FileHeader>(file, 0);
    if (!header || header->e_shoff == 0 || header->e_shentsize != sizeof(SectionHeader))
        return std::nullopt;
    // With many sections the count and the name-table index move into section 0.
    std::uint64_t count = header->e_shnum;
    std::uint64_t namesIndex = header->e_shstrndx;
    // Each of the two fields has its own marker, 0 for the count and SHN_XINDEX for the name
    // table's index, so either may be redirected without the other.
    if (count == 0 || namesIndex == SHN_XINDEX) {
        const auto first = ReadStruct<SectionHeader>(file, header->e_shoff);
        if (!first)
            return std::nullopt;
        if (count == 0)
            count = first->sh_size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first->sh_link;
    }
    // The order matters: the count is bounded first, so the multiplication cannot overflow.
    // namesIndex >= count also turns away an empty table, where sections[namesIndex] would be out
    // of range.
    if (count > kMaxSectionCount || namesIndex >= count ||
        !file.Contains(header->e_shoff, count * sizeof(SectionHeader)))
        return std::nullopt;
    std::vector<SectionHeader> sections(count);
    if (!file.ReadAt(header->e_shoff, sections.data(), count * sizeof(SectionHeader)))
        return std::nullopt;

    const SectionHeader& namesSection = sections[namesIndex];
    if (namesSection.sh_type != SHT_STRTAB)
        return std::nullopt;
    const auto names = ReadBytes(file, namesSection.sh_offset, namesSection.sh_size);
    if (!names)
        return std::nullopt;
    for (const SectionHeader& section : sections) {
        // A name that lies outside the table comes back as nothing, which equals no name, so that
        // section is passed over and the search goes on. The first match decides.
        if (NameAt(*names, section.sh_name) != sectionName)
            continue;
        // Such a section, .bss for example, has a size but no bytes in the file; its offset must
        // not be read.
        if (section.sh_type == SHT_NOBITS)
            return std::nullopt;
        return ReadBytes(file, section.sh_offset, section.sh_size);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadElfSection(const std::filesystem::path& path,
                                          std::string_view sectionName) {
    const BoundedFile file(path);
    // These bytes have the same layout in both classes, so they can be read before the header type
    // is known.
    unsigned char ident[EI_NIDENT];
    if (!file.Valid() || !file.ReadAt(0, ident, sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_VERSION] != EV_CURRENT)
        return std::nullopt;
    constexpr unsigned char kNativeData =
        std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    // Header fields are used as read, without byte swapping, so a file of the other byte order is
    // refused.
    if (ident[EI_DATA] != kNativeData)
        return std::nullopt;
    switch (ident[EI_CLASS]) {
        case ELFCLASS64:
            return FindSection<Elf64_Ehdr, Elf64_Shdr>(file, sectionName);
        case ELFCLASS32:
            return FindSection<Elf32_Ehdr, Elf32_Shdr>(file, sectionName);
        default:
            return std::nullopt;
    }
}

}  // namespace Platform::Version
