#pragma once

#include <elf.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Minimal ELF files built in memory, for tests of readers of ELF sections.
namespace TestSupport {

struct ElfSection {
    std::string name;
    std::string bytes;
    std::uint32_t type = SHT_PROGBITS;
};

// A relocatable ELF file of this machine's byte order: the header, the sections' bytes, then
// the section header table of the null section, the section-name table (index 1) and the given
// sections in order. sectionHeadersOffset tells tests where to damage a header.
struct ElfImage {
    std::string bytes;
    std::uint64_t sectionHeadersOffset = 0;
};

template <typename FileHeader = Elf64_Ehdr, typename SectionHeader = Elf64_Shdr>
ElfImage MakeElfImage(const std::vector<ElfSection>& sections) {
    std::string names(1, '\0');
    std::vector<SectionHeader> headers(2 + sections.size());
    std::string data;
    const auto place = [&](SectionHeader& header, const std::string& name, std::uint32_t type,
                           const std::string& bytes) {
        header.sh_name = static_cast<decltype(header.sh_name)>(names.size());
        names += name + '\0';
        header.sh_type = type;
        header.sh_offset =
            static_cast<decltype(header.sh_offset)>(sizeof(FileHeader) + data.size());
        header.sh_size = static_cast<decltype(header.sh_size)>(bytes.size());
        if (type != SHT_NOBITS)
            data += bytes;
    };
    for (std::size_t i = 0; i < sections.size(); ++i)
        place(headers[2 + i], sections[i].name, sections[i].type, sections[i].bytes);
    // The name table is complete only after every name is in it, so it goes last in the data.
    names += ".shstrtab";
    names += '\0';
    headers[1].sh_name = static_cast<decltype(headers[1].sh_name)>(names.size() - 10);
    headers[1].sh_type = SHT_STRTAB;
    headers[1].sh_offset =
        static_cast<decltype(headers[1].sh_offset)>(sizeof(FileHeader) + data.size());
    headers[1].sh_size = static_cast<decltype(headers[1].sh_size)>(names.size());
    data += names;
    // The header table is aligned as linkers align it.
    data.resize((sizeof(FileHeader) + data.size() + 7) / 8 * 8 - sizeof(FileHeader), '\0');

    FileHeader header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = sizeof(FileHeader) == sizeof(Elf64_Ehdr) ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] =
        std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_REL;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(FileHeader);
    header.e_shentsize = sizeof(SectionHeader);
    header.e_shnum = static_cast<decltype(header.e_shnum)>(headers.size());
    header.e_shstrndx = 1;
    header.e_shoff = static_cast<decltype(header.e_shoff)>(sizeof(FileHeader) + data.size());

    ElfImage image;
    image.sectionHeadersOffset = header.e_shoff;
    image.bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
    image.bytes += data;
    image.bytes.append(reinterpret_cast<const char*>(headers.data()),
                       headers.size() * sizeof(SectionHeader));
    return image;
}

inline void WriteBinaryFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace TestSupport
