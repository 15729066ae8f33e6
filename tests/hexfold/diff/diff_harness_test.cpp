// The live translator against QEMU user mode on the same code. Each corpus
// file names an ELF linked at console addresses and, per function, cases of
// register and memory inputs with the outputs QEMU gave. The project's own
// corpus always runs; HEXFOLD_CORPUS_DIRS (':'-separated) adds others.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "hexfold/live_generator.h"
#include "hexfold/symbol_context.h"
#include "hexfold/translator.h"
#include "tarnix/rdram.h"
#include "writer/elf_object.h"

namespace {

using namespace Hexfold;
using nlohmann::json;
using tarnix::RegisterContext;

std::uint64_t number(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    const std::string text = value.get<std::string>();
    return std::stoull(text, nullptr, 0);
}

std::vector<std::uint8_t> from_hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

int gpr_index(const std::string& name) {
    static const char* const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    for (int i = 0; i < 32; ++i) {
        if (name == names[i]) return i;
    }
    if (name == "s8") return 30;
    return -1;
}

int fpr_index(const std::string& name) {
    if (name.size() < 2 || name[0] != 'f' || name.find_first_not_of("0123456789", 1) != std::string::npos) return -1;
    const int n = std::stoi(name.substr(1));
    return n < 32 ? n : -1;
}

// A register as the harness names it, in the view of the float mode: with
// FR = 0 an odd register is the upper half of its even neighbour.
struct Registers {
    RegisterContext& ctx;
    bool fr;

    bool set(const std::string& name, std::uint64_t value) {
        if (int g = gpr_index(name); g > 0) {
            ctx.gprs()[g] = value;
        } else if (int f = fpr_index(name); f >= 0) {
            if (fr) {
                ctx.fprs()[f].u64 = value;
            } else if (f % 2 == 0) {
                ctx.fprs()[f].u32l = static_cast<std::uint32_t>(value);
            } else {
                tarnix::odd_float_register(ctx, static_cast<unsigned>(f / 2)) = static_cast<std::uint32_t>(value);
            }
        } else if (name == "hi") {
            ctx.hi = value;
        } else if (name == "lo") {
            ctx.lo = value;
        } else {
            return name == "zero";
        }
        return true;
    }

    std::uint64_t get(const std::string& name) {
        if (int g = gpr_index(name); g >= 0) return ctx.gprs()[g];
        if (int f = fpr_index(name); f >= 0) {
            if (fr) return ctx.fprs()[f].u64;
            if (f % 2 == 0) return ctx.fprs()[f].u32l;
            return tarnix::odd_float_register(ctx, static_cast<unsigned>(f / 2));
        }
        if (name == "hi") return ctx.hi;
        return ctx.lo;
    }
};

std::unordered_map<std::int32_t, tarnix::GuestFunction*> g_functions;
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

struct Totals {
    std::size_t functions = 0, cases = 0, checked = 0, mismatches = 0;
};

// The code of a linked ELF as one module section spanning every allocated
// section, its functions the sized STT_FUNC symbols.
struct LoadedElf {
    std::vector<std::uint8_t> file;
    std::uint32_t base = 0;
    SymbolContext context;
};

// Code and data, not the ABI's note sections, which the link leaves low.
bool loaded_section(const elf::Section& s) {
    return (s.flags & elf::kShfAlloc) && (s.type == elf::kShtProgbits || s.type == elf::kShtNobits);
}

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
        std::unordered_map<std::uint32_t, std::uint32_t> upper_by_symbol;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const elf::Relocation& r = list[i];
            if (r.offset < base || r.offset + 4ull > end || r.offset % 4 != 0) continue;
            const std::uint32_t word = image_word(image, base, r.offset);
            std::uint32_t target = 0;
            if (r.type == kRelocMips26) {
                target = (r.offset & 0xF0000000u) | (word & 0x03FFFFFFu) << 2;
            } else if (r.type == kRelocHi16) {
                std::uint32_t upper = word << 16;
                target = upper;
                for (std::size_t j = i + 1; j < list.size(); ++j) {
                    if (list[j].type == kRelocLo16 && list[j].symbol == r.symbol) {
                        const std::uint32_t low = image_word(image, base, list[j].offset) & 0xFFFF;
                        target = upper + static_cast<std::uint32_t>(static_cast<std::int16_t>(low));
                        break;
                    }
                }
                upper_by_symbol[r.symbol] = upper;
            } else if (r.type == kRelocLo16) {
                auto upper = upper_by_symbol.find(r.symbol);
                const std::uint32_t high = upper != upper_by_symbol.end() ? upper->second : base & 0xFFFF0000u;
                target = high + static_cast<std::uint32_t>(static_cast<std::int16_t>(word & 0xFFFF));
            } else {
                continue;
            }
            Reloc reloc;
            reloc.address = r.offset;
            reloc.type = r.type;
            reloc.target_section = 0;
            reloc.target_section_offset = target - base;
            relocs.push_back(reloc);
        }
    }
    std::sort(relocs.begin(), relocs.end(), [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
    return relocs;
}

bool load_elf(const std::filesystem::path& path, LoadedElf& loaded, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    loaded.file.assign(std::istreambuf_iterator<char>(in), {});
    std::optional<elf::Object> object = elf::read_object(loaded.file, error);
    if (!object) return false;
    if (!object->executable) {
        error = "not a linked executable";
        return false;
    }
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
    context.code_image.assign(bits_end - low, 0);
    for (const elf::Section& s : object->sections) {
        if (!loaded_section(s) || s.type == elf::kShtNobits) continue;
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
    section.relocs = code_relocations(*object, loaded.context.code_image, low);
    context.sections.push_back(section);
    std::vector<const elf::Symbol*> functions;
    for (const elf::Symbol& s : object->symbols) {
        if (s.type == elf::kSttFunc && s.size > 0 && s.value >= low && s.value + s.size <= bits_end) {
            functions.push_back(&s);
        }
    }
    std::sort(functions.begin(), functions.end(), [](auto* a, auto* b) { return a->value < b->value; });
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
        std::memcpy(f.words.data(), context.code_image.data() + f.rom, f.words.size() * 4);
        context.functions_by_vram[f.vram].push_back(context.functions.size());
        context.section_functions[0].push_back(context.functions.size());
        context.functions.push_back(std::move(f));
    }
    return true;
}

void run_corpus(const std::filesystem::path& json_path, Totals& totals) {
    SCOPED_TRACE(json_path.string());
    std::ifstream in(json_path);
    const json corpus = json::parse(in, nullptr, false);
    ASSERT_FALSE(corpus.is_discarded()) << "not JSON";
    if (corpus.value("schema", "") != "mips-diff-corpus/1") return; // another kind of file
    const bool fr = number(corpus.at("fr")) != 0;
    ASSERT_EQ(corpus.at("abi"), fr ? "n32" : "o32");

    LoadedElf loaded;
    std::string error;
    ASSERT_TRUE(load_elf(json_path.parent_path() / corpus.at("elf").get<std::string>(), loaded, error)) << error;
    SymbolContext& context = loaded.context;

    LiveGenerationInputs inputs;
    inputs.get_function = &lookup;
    inputs.switch_error = &switch_error;
    const std::uint32_t section_addresses[1] = {loaded.base};
    inputs.local_section_addresses = section_addresses;
    LiveGenerator generator(context.functions.size(), inputs);
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        ASSERT_TRUE(translate_function_live(generator, context, i, nullptr, nullptr, false))
            << context.functions[i].name;
        // The generator's failure flag is sticky: the first function that sets
        // it is the one it refused.
        ASSERT_FALSE(generator.failed()) << "the generator refused " << context.functions[i].name;
    }
    LiveGenerationResult result = generator.finish();
    ASSERT_TRUE(result.good);
    ASSERT_TRUE(result.seal());
    g_functions.clear();
    std::map<std::uint32_t, std::size_t> by_address;
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        g_functions[static_cast<std::int32_t>(context.functions[i].vram)] = result.functions[i];
        by_address[context.functions[i].vram] = i;
    }

    tarnix::Rdram ram = tarnix::Rdram::allocate();
    ASSERT_TRUE(ram);
    std::uint8_t* rdram = ram.base();
    tarnix::copy_to_rdram(rdram, tarnix::guest_address(loaded.base), context.code_image);

    const json& env = corpus.at("env");
    const std::uint64_t sp = tarnix::sign_extend(static_cast<std::uint32_t>(number(env.at("sp"))));
    for (const json& function : corpus.at("functions")) {
        const std::string name = function.at("name");
        const std::uint32_t addr = static_cast<std::uint32_t>(number(function.at("addr")));
        auto index = by_address.find(addr);
        ASSERT_NE(index, by_address.end()) << name << " is not a function of the ELF";
        tarnix::GuestFunction* entry = result.functions[index->second];
        ++totals.functions;
        for (const json& one : function.at("cases")) {
            ++totals.cases;
            RegisterContext ctx;
            std::memset(&ctx, 0, sizeof(ctx));
            ctx.f_odd = tarnix::odd_register_view(ctx, fr);
            ctx.status = static_cast<std::uint32_t>(number(env.at("cop0_status")));
            ctx.float_mode = fr ? 1 : 0;
            ctx.r29 = sp;
            Registers regs{ctx, fr};
            for (const auto& [reg, value] : one.at("in").items()) {
                ASSERT_TRUE(regs.set(reg, number(value))) << name << ": register " << reg;
            }
            for (const json& window : one.at("mem_in")) {
                tarnix::copy_to_rdram(rdram, tarnix::guest_address(static_cast<std::uint32_t>(number(window.at("addr")))),
                                      from_hex(window.at("hex")));
            }
            entry(rdram, &ctx);
            if (!one.at("flags").empty()) continue; // QEMU and the console may differ: it ran, that is all
            ++totals.checked;
            std::string case_text = one.at("in").dump();
            for (const auto& [reg, value] : one.at("out").items()) {
                if (regs.get(reg) != number(value)) {
                    ++totals.mismatches;
                    ADD_FAILURE() << name << " " << case_text << ": " << reg << " = 0x" << std::hex
                                  << regs.get(reg) << ", QEMU 0x" << number(value);
                }
            }
            const json& windows = function.at("mem");
            for (std::size_t w = 0; w < windows.size(); ++w) {
                const std::uint32_t start = static_cast<std::uint32_t>(number(windows[w].at("addr")));
                std::vector<std::uint8_t> bytes(number(windows[w].at("len")));
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    bytes[i] = tarnix::read_u8(rdram, tarnix::guest_address(start + static_cast<std::uint32_t>(i)));
                }
                if (to_hex(bytes) != one.at("mem_out").at(w).get<std::string>()) {
                    ++totals.mismatches;
                    ADD_FAILURE() << name << " " << case_text << ": window " << windows[w].at("name") << " is "
                                  << to_hex(bytes) << ", QEMU " << one.at("mem_out").at(w);
                }
            }
        }
    }
}

std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(DiffHarness, TheProjectsCorpusMatchesQemu) {
    Totals totals;
    const auto files = corpus_files(HEXFOLD_OWN_CORPUS_DIR);
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) run_corpus(file, totals);
    std::printf("%zu functions, %zu cases, %zu compared, %zu mismatches\n", totals.functions, totals.cases,
                totals.checked, totals.mismatches);
    EXPECT_GT(totals.functions, 300u);
    EXPECT_GT(totals.checked, totals.cases / 2);
    EXPECT_EQ(totals.mismatches, 0u);
}

TEST(DiffHarness, ExtraCorporaMatchQemu) {
    const char* dirs = std::getenv("HEXFOLD_CORPUS_DIRS");
    if (!dirs || !*dirs) GTEST_SKIP() << "HEXFOLD_CORPUS_DIRS is not set";
    Totals totals;
    std::string list = dirs;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            for (const auto& file : corpus_files(list.substr(start, end - start))) run_corpus(file, totals);
        }
        start = end + 1;
    }
    std::printf("%zu functions, %zu cases, %zu compared, %zu mismatches\n", totals.functions, totals.cases,
                totals.checked, totals.mismatches);
    EXPECT_EQ(totals.mismatches, 0u);
}

} // namespace
