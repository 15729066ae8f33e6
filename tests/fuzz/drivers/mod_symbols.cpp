// mod_syms.bin: a code mod's symbol file against a small binary.
#include "fuzz_support.h"
#include "hexfold/mod_symbols.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Hexfold;
    static const kvn_fuzz::Bytes binary(0x100, 0x5A);
    static const SectionRomMap rom_map{{0x1000, 3}};
    SymbolContext context;
    const ModSymbolsResult result = parse_mod_symbols({data, size}, binary, rom_map, context);
    const int code = static_cast<int>(result);
    // The result must be one of the codes 0 to 4.
    KVN_FUZZ_CHECK(code >= 0 && code <= 4);
    if (result == ModSymbolsResult::Good) {
        for (const Section& section : context.sections) {
            KVN_FUZZ_CHECK(std::is_sorted(section.relocs.begin(), section.relocs.end(),
                                          [](const Reloc& a, const Reloc& b) { return a.address < b.address; }));
        }
        for (const Function& function : context.functions) {
            // Code must lie inside the 0x100-byte binary: a function at ROM offset 0xF0 can have
            // at most 4 words, as 0xF0 + 16 = 0x100.
            KVN_FUZZ_CHECK(function.rom + 4 * function.words.size() <= binary.size());
        }
    } else {
        // A refused file must leave nothing half-read in the context, so that a caller never sees
        // sections without their functions.
        KVN_FUZZ_CHECK(context.sections.empty() && context.functions.empty() && context.imports.empty());
    }
    return 0;
}
