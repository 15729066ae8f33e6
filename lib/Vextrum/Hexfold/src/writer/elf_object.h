#pragma once

// A reader for the relocatable objects the MIPS cross toolchain writes
// (ELF32, big-endian, EM_MIPS, ET_REL), and the linked executables it
// writes, whose symbols hold addresses. Only what the symbol-file writer
// needs: sections, the symbol table and the relocation tables. Every offset
// and index is checked against the file before it is used.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Hexfold::elf {

inline constexpr std::uint32_t kShtProgbits = 1;
inline constexpr std::uint32_t kShtSymtab = 2;
inline constexpr std::uint32_t kShtRela = 4;
inline constexpr std::uint32_t kShtNobits = 8;
inline constexpr std::uint32_t kShtRel = 9;
inline constexpr std::uint32_t kShfWrite = 0x1;
inline constexpr std::uint32_t kShfAlloc = 0x2;
inline constexpr std::uint16_t kShnUndef = 0;
inline constexpr std::uint16_t kShnAbs = 0xFFF1;
inline constexpr std::uint16_t kShnCommon = 0xFFF2;
inline constexpr std::uint8_t kSttFunc = 2;
inline constexpr std::uint8_t kSttSection = 3;

struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t addr = 0; // zero in a relocatable object
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint32_t align = 0;
    // The section's bytes; empty for NOBITS.
    std::span<const std::uint8_t> bytes;
};

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;
    std::uint8_t binding = 0;
    std::uint16_t section = 0;
};

struct Relocation {
    std::uint32_t offset = 0;
    std::uint32_t symbol = 0;
    std::uint8_t type = 0;
    // RELA entries carry their addend; REL entries keep it in the relocated word.
    std::optional<std::int32_t> addend;
};

struct Object {
    bool executable = false; // ET_EXEC: linked, its relocations already applied
    std::vector<Section> sections;
    std::vector<Symbol> symbols;
    // Relocations of each section, by section index, in file order.
    std::vector<std::vector<Relocation>> relocations;
};

// Reads `file`, which must outlive the result (sections refer to its bytes).
// On failure returns nothing and sets `error`.
std::optional<Object> read_object(std::span<const std::uint8_t> file, std::string& error);

} // namespace Hexfold::elf
