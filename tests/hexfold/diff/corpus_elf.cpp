/*
 * Turns a linked console ELF into input for the live translator and supplies the helpers that
 * translated code calls at run time. load_elf checks the file, flattens its loaded sections into
 * one big-endian image, recovers relocations from the already linked words, then cuts the image
 * into functions. The writable sections are also kept apart, so restore_writable can reset guest
 * memory before a run. Generated code reaches other functions through lookup, so g_functions has
 * to be filled before that code runs.
 */
#include "diff/corpus_elf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "tarnix/rdram.h"
#include "writer/elf_object.h"

namespace hexfold_test {

using namespace Hexfold;

namespace {

// Code and data, not the ABI's note sections, which the link leaves low.
bool loaded_section(const elf::Section& s) {
    return (s.flags & elf::kShfAlloc) && (s.type == elf::kShtProgbits || s.type == elf::kShtNobits);
}

// Assembles the word big-endian whatever the host's order: bytes 3C 08 80 10 give 0x3C088010.
// There is no bounds check here, so the address must be at or above base with four bytes left in
// the image.
std::uint32_t image_word(const std::vector<std::uint8_t>& image, std::uint32_t base, std::uint32_t address) {
    const std::size_t at = address - base;
    return static_cast<std::uint32_t>(image[at]) << 24 | static_cast<std::uint32_t>(image[at + 1]) << 16 |
           static_cast<std::uint32_t>(image[at + 2]) << 8 | image[at + 3];
}

// The relocations of the code sections as the symbol-file writer gives them,
// every target in the one module section. The link has applied them, so each
// target comes from the relocated words: a HI16 pairs with the LO16 after it
// (the ABI's order), a LO16 takes the upper half of the HI16 of the same
// symbol before it, and an R_MIPS_26 keeps the region of its own address.
std::vector<Reloc> code_relocations(const elf::Object& object, const std::vector<std::uint8_t>& image,
                                    std::uint32_t base) {
    std::vector<Reloc> relocs;
    const std::uint64_t end = std::uint64_t{base} + image.size();
    for (std::size_t index = 0; index < object.sections.size() && index < object.relocations.size(); ++index) {
        const elf::Section& section = object.sections[index];
        if (!(section.flags & elf::kShfAlloc) || section.type != elf::kShtProgbits) continue;
        const std::vector<elf::Relocation>& list = object.relocations[index];
        // Starts empty for each section, so a LO16 cannot pair with a HI16 from another section.
        std::unordered_map<std::uint32_t, std::uint32_t> upper_by_symbol;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const elf::Relocation& r = list[i];
            // The 64-bit sum keeps an offset close to 0xFFFFFFFF from wrapping round and passing
            // the end test.
            if (r.offset < base || r.offset + 4ull > end || r.offset % 4 != 0) continue;
            const std::uint32_t word = image_word(image, base, r.offset);
            std::uint32_t target = 0;
            if (r.type == kRelocMips26) {
                // The low 26 bits count words: 0x0C000400 at 0x80002000 gives 0x400 << 2 = 0x1000,
                // and the top four address bits make it 0x80001000.
                target = (r.offset & 0xF0000000u) | (word & 0x03FFFFFFu) << 2;
            } else if (r.type == kRelocHi16) {
                std::uint32_t upper = word << 16;
                target = upper;
                for (std::size_t j = i + 1; j < list.size(); ++j) {
                    if (list[j].type == kRelocLo16 && list[j].symbol == r.symbol) {
                        const std::uint32_t low = image_word(image, base, list[j].offset) & 0xFFFF;
                        // The low half is signed, as the instruction adds it: upper 0x80100000
                        // with low 0x9000 gives 0x80100000 - 0x7000 = 0x800F9000.
                        target = upper + static_cast<std::uint32_t>(static_cast<std::int16_t>(low));
                        break;
                    }
                }
                // Keeps the bare upper half, not the combined target, because several LO16s may
                // follow one HI16 and each adds its own low half.
                upper_by_symbol[r.symbol] = upper;
            } else if (r.type == kRelocLo16) {
                auto upper = upper_by_symbol.find(r.symbol);
                // With no earlier HI16 for the symbol, the upper half of the image's base stands
                // in.
                const std::uint32_t high = upper != upper_by_symbol.end() ? upper->second : base & 0xFFFF0000u;
                target = high + static_cast<std::uint32_t>(static_cast<std::int16_t>(word & 0xFFFF));
            } else {
                continue;
            }
            Reloc reloc;
            reloc.address = r.offset;
            reloc.type = r.type;
            // Section 0 is the single section load_elf appends, which holds only if the context
            // had no sections before the call.
            reloc.target_section = 0;
            reloc.target_section_offset = target - base;
            relocs.push_back(reloc);
        }
    }
    // Entries were gathered section by section, so address order has to be established here.
    std::sort(relocs.begin(), relocs.end(), [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
    return relocs;
}

} // namespace

bool load_elf(const std::filesystem::path& path, LoadedElf& loaded, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    loaded.file.assign(std::istreambuf_iterator<char>(in), {});
    std::optional<elf::Object> object = elf::read_object(loaded.file, error);
    if (!object) return false;
    if (!object->executable) {
        error = "not a linked executable";
        return false;
    }
    // low and high start crossed, so a file with no loaded sections fails the range test below.
    // bits_end marks where stored bytes stop: text at 0x80001000 of size 0x200 followed by 0x40 of
    // bss gives bits_end 0x80001200 and high 0x80001240, hence size 0x200 and bss_size 0x40.
    std::uint32_t low = 0xFFFFFFFF, high = 0, bits_end = 0;
    for (const elf::Section& s : object->sections) {
        if (!loaded_section(s) || s.size == 0) continue;
        low = std::min(low, s.addr);
        high = std::max(high, s.addr + s.size);
        if (s.type != elf::kShtNobits) bits_end = std::max(bits_end, s.addr + s.size);
    }
    if (low >= high || low < 0x80000000u || high > 0x80800000u) {
        error = "the allocated sections are not inside RDRAM";
        return false;
    }
    loaded.base = low;
    SymbolContext& context = loaded.context;
    // Zero filling also covers the gaps that alignment leaves between sections.
    context.code_image.assign(bits_end - low, 0);
    loaded.writable.clear();
    for (const elf::Section& s : object->sections) {
        if (!loaded_section(s) || s.size == 0) continue;
        // This comes before the NOBITS test because bss must be reset between runs although it
        // adds nothing to the image.
        if (s.flags & elf::kShfWrite) {
            loaded.writable.push_back({s.addr, std::vector<std::uint8_t>(s.size, 0)});
            std::copy(s.bytes.begin(), s.bytes.end(), loaded.writable.back().bytes.begin());
        }
        if (s.type == elf::kShtNobits) continue;
        std::copy(s.bytes.begin(), s.bytes.end(), context.code_image.begin() + (s.addr - low));
    }
    Section section;
    section.ram_addr = low;
    section.size = bits_end - low;
    section.bss_size = high - bits_end;
    section.name = path.filename().string();
    // Relocatable, as a mod's sections are: relocated instructions read the
    // section's address from the table each run instead of their immediates.
    section.relocatable = true;
    // Must follow the copy loop above, since the targets are decoded from the finished image.
    section.relocs = code_relocations(*object, loaded.context.code_image, low);
    context.sections.push_back(section);
    std::vector<const elf::Symbol*> functions;
    for (const elf::Symbol& s : object->symbols) {
        // Only functions wholly inside the stored bytes pass, which keeps the copy into f.words
        // within the image.
        if (s.type == elf::kSttFunc && s.size > 0 && s.value >= low && s.value + s.size <= bits_end) {
            functions.push_back(&s);
        }
    }
    std::sort(functions.begin(), functions.end(), [](auto* a, auto* b) { return a->value < b->value; });
    // std::unique drops only neighbours, hence the sort first. Of several symbols at one address a
    // single name survives, and function_address returns 0 for the others.
    functions.erase(std::unique(functions.begin(), functions.end(),
                                [](auto* a, auto* b) { return a->value == b->value; }),
                    functions.end());
    context.section_functions.resize(1);
    for (const elf::Symbol* s : functions) {
        Function f;
        f.vram = s->value;
        f.rom = s->value - low;
        f.name = s->name;
        f.words.resize(s->size / 4);
        // Copies raw bytes, so the words stay in the ELF's big-endian order and a little-endian
        // host must swap them before decoding. A size that is no multiple of four loses its tail.
        std::memcpy(f.words.data(), context.code_image.data() + f.rom, f.words.size() * 4);
        // The current size is the index the push_back below will give this function, so both
        // tables must be filled first.
        context.functions_by_vram[f.vram].push_back(context.functions.size());
        context.section_functions[0].push_back(context.functions.size());
        context.functions.push_back(std::move(f));
    }
    return true;
}

void restore_writable(const LoadedElf& loaded, std::uint8_t* rdram) {
    for (const LoadedElf::Writable& section : loaded.writable) {
        tarnix::copy_to_rdram(rdram, tarnix::guest_address(section.address), section.bytes);
    }
}

std::uint32_t function_address(const LoadedElf& loaded, const std::string& name) {
    for (const Hexfold::Function& f : loaded.context.functions) {
        if (f.name == name) return f.vram;
    }
    return 0;
}

std::unordered_map<std::int32_t, tarnix::GuestFunction*> g_functions;
// Keys are signed, so 0x80001000 is found under -2147479552. A miss aborts, as the caller is about
// to call through the result.
tarnix::GuestFunction* lookup(std::int32_t address) {
    auto found = g_functions.find(address);
    if (found == g_functions.end()) {
        std::fprintf(stderr, "no function at %08X\n", static_cast<std::uint32_t>(address));
        std::abort();
    }
    return found->second;
}

[[noreturn]] void switch_error(const char* function, std::uint32_t jr_vram, std::uint32_t table_vram) {
    std::fprintf(stderr, "%s: no case for the jump at %08X through %08X\n", function, jr_vram, table_vram);
    std::abort();
}

} // namespace hexfold_test
