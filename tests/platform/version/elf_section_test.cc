/*
 * Checks the reader that returns the bytes of a named section of an ELF file, or nothing. The
 * tests build an image in memory, write it to a fixture file and read it back through the path.
 * The parameterised part starts from a valid 64-bit image, proves that it reads, applies one
 * damage and expects nothing. The damages patch header fields in place or change and shorten the
 * raw bytes.
 */
#include "platform/version/elf_section.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/elf_file.h"
#include "tests/support/temp_root.h"

namespace Platform::Version {
namespace {

using TestSupport::ElfSection;
using TestSupport::MakeElfImage;
using TestSupport::WriteBinaryFile;

class ElfSectionTest : public testing::Test {
  protected:
    // Every call writes to the same path, so a test can hold only one fixture at a time and must
    // read it before the next call.
    std::filesystem::path Write(const std::string& bytes) {
        const auto path = root_.Path() / "fixture.elf";
        WriteBinaryFile(path, bytes);
        return path;
    }

    TestSupport::TempMachineRoot root_;
};

TEST_F(ElfSectionTest, FindsTheNamedSectionAmongOthers) {
    // The length of 15 keeps the inner NUL and both trailing ones, which the reader must return
    // untrimmed.
    const std::string payload("version\0bytes\0\0", 15);
    const auto image =
        MakeElfImage({{".text", "code"}, {".norvak_version", payload}, {".data", "x"}});
    EXPECT_EQ(ReadElfSection(Write(image.bytes), ".norvak_version"), payload);
    EXPECT_EQ(ReadElfSection(Write(image.bytes), ".data"), "x");
}

TEST_F(ElfSectionTest, ReadsThirtyTwoBitFiles) {
    const auto image = MakeElfImage<Elf32_Ehdr, Elf32_Shdr>({{".norvak_version", "small"}});
    EXPECT_EQ(ReadElfSection(Write(image.bytes), ".norvak_version"), "small");
}

TEST_F(ElfSectionTest, NamesMatchExactly) {
    // One name has the wanted name as a prefix, the other differs only in letter case. Neither may
    // match.
    const auto image = MakeElfImage({{".norvak_versionx", "a"}, {".NORVAK_VERSION", "b"}});
    EXPECT_EQ(ReadElfSection(Write(image.bytes), ".norvak_version"), std::nullopt);
}

TEST_F(ElfSectionTest, FilesWithoutSuchSectionGiveNothing) {
    EXPECT_EQ(ReadElfSection(Write(MakeElfImage({{".text", "code"}}).bytes), ".norvak_version"),
              std::nullopt);
    EXPECT_EQ(ReadElfSection(Write("plain text, not an object file\n"), ".text"), std::nullopt);
    EXPECT_EQ(ReadElfSection(Write(""), ".text"), std::nullopt);
    EXPECT_EQ(ReadElfSection(root_.Path() / "missing", ".text"), std::nullopt);
    // Here the path names a directory, not a file.
    EXPECT_EQ(ReadElfSection(root_.Path(), ".text"), std::nullopt);
}

// Each case damages one field of a valid file; the reader must refuse it, not read past it.
struct DamageCase {
    // The callback may shorten the bytes as well as overwrite them, so it takes the whole string.
    // The second argument is the file offset of the section header table.
    const char* name;
    std::function<void(std::string& bytes, std::uint64_t sectionHeaders)> damage;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

// Changes a header inside the file's bytes, which need not be aligned for it.
template <typename Header>
void Patch(std::string& bytes, std::uint64_t offset, const std::function<void(Header&)>& change) {
    // The header is copied out, changed and copied back. The range from offset to offset plus the
    // header size must lie inside the bytes, as nothing here checks it.
    Header header;
    std::memcpy(&header, bytes.data() + offset, sizeof header);
    change(header);
    std::memcpy(bytes.data() + offset, &header, sizeof header);
}

void PatchFileHeader(std::string& bytes, const std::function<void(Elf64_Ehdr&)>& change) {
    Patch<Elf64_Ehdr>(bytes, 0, change);
}

// Entry 0 of an ELF section table is the reserved null entry. The cases below use index 1 for the
// name table and index 2 for the section under test, which starts 2 * 64 = 128 bytes into the
// table.
void PatchSectionHeader(std::string& bytes, std::uint64_t sectionHeaders, int index,
                        const std::function<void(Elf64_Shdr&)>& change) {
    Patch<Elf64_Shdr>(bytes, sectionHeaders + index * sizeof(Elf64_Shdr), change);
}

class ElfSectionDamage : public ElfSectionTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(ElfSectionDamage, GivesNothing) {
    auto image = MakeElfImage({{".norvak_version", "resource bytes"}});
    // Without this check a broken fixture would also give nothing, and the damage case would pass
    // for the wrong reason.
    ASSERT_EQ(ReadElfSection(Write(image.bytes), ".norvak_version"), "resource bytes");
    GetParam().damage(image.bytes, image.sectionHeadersOffset);
    EXPECT_EQ(ReadElfSection(Write(image.bytes), ".norvak_version"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElfSectionDamage,
    testing::Values(
        DamageCase{"BadMagic", [](std::string& b, std::uint64_t) { b[1] = 'X'; }},
        DamageCase{"OtherByteOrder",
                   [](std::string& b, std::uint64_t) {
                       b[EI_DATA] = b[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
                   }},
        DamageCase{"UnknownClass", [](std::string& b, std::uint64_t) { b[EI_CLASS] = 7; }},
        DamageCase{"TruncatedHeaderTable",
                   [](std::string& b, std::uint64_t) { b.resize(b.size() - 10); }},
        DamageCase{"TruncatedFileHeader", [](std::string& b, std::uint64_t) { b.resize(40); }},
        DamageCase{"HeaderTableBeyondEnd",
                   [](std::string& b, std::uint64_t) {
                       // The offset is so close to 2^64 that adding one 64-byte entry wraps round
                       // to 55. A bounds check that simply adds offset and size would accept it.
                       PatchFileHeader(b, [](Elf64_Ehdr& h) { h.e_shoff = ~0ull - 8; });
                   }},
        DamageCase{"WrongHeaderEntrySize",
                   [](std::string& b, std::uint64_t) {
                       // 40 is the entry size of the 32-bit format, while this image is 64-bit and
                       // needs 64.
                       PatchFileHeader(b, [](Elf64_Ehdr& h) { h.e_shentsize = 40; });
                   }},
        DamageCase{"NameTableIndexOutOfRange",
                   [](std::string& b, std::uint64_t) {
                       PatchFileHeader(b, [](Elf64_Ehdr& h) { h.e_shstrndx = 9; });
                   }},
        DamageCase{"NameTableNotStrings",
                   [](std::string& b, std::uint64_t h) {
                       PatchSectionHeader(b, h, 1, [](Elf64_Shdr& s) { s.sh_type = SHT_PROGBITS; });
                   }},
        DamageCase{"NameOffsetBeyondTable",
                   [](std::string& b, std::uint64_t h) {
                       PatchSectionHeader(b, h, 2, [](Elf64_Shdr& s) { s.sh_name = 100000; });
                   }},
        DamageCase{"SectionBeyondEnd",
                   [](std::string& b, std::uint64_t h) {
                       // The 14 bytes of content would start 3 bytes before the end of the file
                       // and run 11 past it.
                       const std::uint64_t nearEnd = b.size() - 3;
                       PatchSectionHeader(b, h, 2, [&](Elf64_Shdr& s) { s.sh_offset = nearEnd; });
                   }},
        DamageCase{"SectionSizeWraps",
                   [](std::string& b, std::uint64_t h) {
                       // Offset plus this size wraps to offset - 1, which looks like an end inside
                       // the file.
                       PatchSectionHeader(b, h, 2, [](Elf64_Shdr& s) { s.sh_size = ~0ull; });
                   }},
        DamageCase{"SectionWithoutFileBytes",
                   [](std::string& b, std::uint64_t h) {
                       // Offset and size stay plausible here; only the type says that the section
                       // occupies no bytes in the file.
                       PatchSectionHeader(b, h, 2, [](Elf64_Shdr& s) { s.sh_type = SHT_NOBITS; });
                   }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Platform::Version
