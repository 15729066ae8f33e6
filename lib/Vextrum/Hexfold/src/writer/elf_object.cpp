/*
 * Parses a big-endian 32-bit MIPS ELF file into an Object, in passes that build on one another.
 * The file header comes first, then the section headers, the section names, the symbols and
 * finally the relocations. Names need the string table's bytes and relocations are checked against
 * the symbol count, so the passes cannot be merged or swapped. A failed check sets `error` and
 * ends the read with no result.
 */
#include "writer/elf_object.h"

#include <cstdio>

namespace Hexfold::elf {
namespace {

constexpr std::uint16_t kEtRel = 1;
constexpr std::uint16_t kEtExec = 2;
constexpr std::uint16_t kEmMips = 8;

// Reads big-endian values from the file. Only fits() tests bounds; the other methods index
// directly, so the range has to be established before they are called.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> file) : file_(file) {}

    // The sum is made in 64 bits: an offset and a size of 0xFFFFFFFF each give a large sum and are
    // refused, where 32 bits would wrap.
    bool fits(std::uint64_t offset, std::uint64_t size) const { return offset + size <= file_.size(); }
    std::uint32_t u32(std::size_t at) const {
        return std::uint32_t{file_[at]} << 24 | std::uint32_t{file_[at + 1]} << 16 | std::uint32_t{file_[at + 2]} << 8 |
               file_[at + 3];
    }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(file_[at] << 8 | file_[at + 1]); }
    std::span<const std::uint8_t> bytes(std::size_t at, std::size_t size) const { return file_.subspan(at, size); }

private:
    std::span<const std::uint8_t> file_;
};

// A NUL-terminated name inside a string table section, or nothing.
std::optional<std::string> name_at(const Section& strings, std::uint32_t offset) {
    if (offset >= strings.bytes.size()) return std::nullopt;
    std::string name;
    for (std::size_t i = offset; i < strings.bytes.size(); ++i) {
        if (strings.bytes[i] == 0) return name;
        name.push_back(static_cast<char>(strings.bytes[i]));
    }
    // The section ended before a NUL was found, so the name is refused, not cut short.
    return std::nullopt;
}

std::string format(const char* text, unsigned value) {
    char buffer[160];
    std::snprintf(buffer, sizeof(buffer), text, value);
    return buffer;
}

} // namespace

std::optional<Object> read_object(std::span<const std::uint8_t> file, std::string& error) {
    Reader in(file);
    // An ELF32 header takes 52 bytes, which covers every fixed position read below. The size test
    // has to stand first, before the bytes are touched.
    if (!in.fits(0, 52) || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
        error = "not an ELF file";
        return std::nullopt;
    }
    // Byte 4 is the ELF class, where 1 means 32-bit, and byte 5 the data encoding, where 2 means
    // big-endian.
    if (file[4] != 1 || file[5] != 2) {
        error = "not a 32-bit big-endian ELF file";
        return std::nullopt;
    }
    const std::uint16_t file_type = in.u16(16);
    if ((file_type != kEtRel && file_type != kEtExec) || in.u16(18) != kEmMips) {
        error = "not a relocatable MIPS object";
        return std::nullopt;
    }
    const std::uint32_t header_offset = in.u32(32);
    const std::uint16_t header_size = in.u16(46);
    const std::uint16_t count = in.u16(48);
    const std::uint16_t names_index = in.u16(50);
    // A header size above 40 is accepted because it is used as the stride from one header to the
    // next. A count of zero fails too, as no name index is below it.
    if (header_size < 40 || !in.fits(header_offset, std::uint64_t{header_size} * count) || names_index >= count) {
        error = "the section headers lie outside the file";
        return std::nullopt;
    }

    Object object;
    object.executable = file_type == kEtExec;
    object.sections.resize(count);
    std::vector<std::uint32_t> name_offsets(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t at = header_offset + std::size_t{header_size} * i;
        Section& section = object.sections[i];
        name_offsets[i] = in.u32(at);
        section.type = in.u32(at + 4);
        section.flags = in.u32(at + 8);
        section.addr = in.u32(at + 12);
        section.offset = in.u32(at + 16);
        section.size = in.u32(at + 20);
        section.link = in.u32(at + 24);
        section.info = in.u32(at + 28);
        section.align = in.u32(at + 32);
        // Section 0 is ELF's reserved null entry, and a NOBITS section has a size but takes no
        // room in the file. Both keep an empty view.
        if (section.type != kShtNobits && i != 0) {
            if (!in.fits(section.offset, section.size)) {
                error = format("section %u lies outside the file", i);
                return std::nullopt;
            }
            section.bytes = in.bytes(section.offset, section.size);
        }
    }
    // A second pass, because the section that holds the names may come after those that use it.
    for (std::uint16_t i = 0; i < count; ++i) {
        std::optional<std::string> name = name_at(object.sections[names_index], name_offsets[i]);
        if (!name) {
            error = format("section %u has no name", i);
            return std::nullopt;
        }
        object.sections[i].name = std::move(*name);
    }

    object.relocations.resize(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const Section& section = object.sections[i];
        if (section.type == kShtSymtab) {
            if (section.link >= count || !object.symbols.empty()) {
                error = "the symbol table is malformed or not the only one";
                return std::nullopt;
            }
            const Section& strings = object.sections[section.link];
            // A symbol entry is 16 bytes long; a shorter remainder at the end is not read.
            for (std::size_t at = 0; at + 16 <= section.bytes.size(); at += 16) {
                const std::size_t base = section.offset + at;
                Symbol symbol;
                std::optional<std::string> name = name_at(strings, in.u32(base));
                if (!name) {
                    error = format("symbol %u has no name", static_cast<unsigned>(at / 16));
                    return std::nullopt;
                }
                symbol.name = std::move(*name);
                symbol.value = in.u32(base + 4);
                symbol.size = in.u32(base + 8);
                // One byte holds both values: 0x12 is type 2, a function, with binding 1.
                symbol.type = file[base + 12] & 0xF;
                symbol.binding = file[base + 12] >> 4;
                symbol.section = in.u16(base + 14);
                object.symbols.push_back(std::move(symbol));
            }
        }
    }
    // Symbol indices can be checked here whatever the order of the sections, since all symbols
    // have been read.
    for (std::uint16_t i = 0; i < count; ++i) {
        const Section& section = object.sections[i];
        if (section.type != kShtRel && section.type != kShtRela) continue;
        const std::size_t entry = section.type == kShtRel ? 8 : 12;
        // For a relocation section, `info` is the index of the section it applies to.
        if (section.info >= count || section.size % entry != 0) {
            error = format("relocation section %u is malformed", i);
            return std::nullopt;
        }
        for (std::size_t at = section.offset; at < std::size_t{section.offset} + section.size; at += entry) {
            Relocation relocation;
            relocation.offset = in.u32(at);
            const std::uint32_t info = in.u32(at + 4);
            // The low byte is the type and the upper 24 bits are the symbol: 0x00000705 is symbol
            // 7 with type 5.
            relocation.symbol = info >> 8;
            relocation.type = static_cast<std::uint8_t>(info);
            // A REL entry leaves the addend empty, which is not the same as a RELA addend of zero:
            // it tells the writer to take the addend from the relocated word.
            if (entry == 12) relocation.addend = static_cast<std::int32_t>(in.u32(at + 8));
            if (relocation.symbol >= object.symbols.size()) {
                error = format("a relocation names symbol %u, which does not exist", relocation.symbol);
                return std::nullopt;
            }
            object.relocations[section.info].push_back(relocation);
        }
    }
    return object;
}

} // namespace Hexfold::elf
