// MIPS code of a code mod through analysis and live translation to host code.
// Input: a count of functions (1 to 4), a count of relocations (0 to 7) and four
// bytes for each (instruction, type, target offset), then the code, split into
// the functions at word boundaries. The code is translated, never run.
#include "fuzz_support.h"
#include "hexfold/function_analysis.h"
#include "hexfold/live_generator.h"
#include "hexfold/translator.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t base_address = 0x81000000;

tarnix::GuestFunction* no_function(std::int32_t) { return nullptr; }
void no_switch_error(const char*, std::uint32_t, std::uint32_t) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Hexfold;
    if (size < 2) {
        return 0;
    }
    // Both counts wrap into range: a first byte of 6 gives 1 + 6 % 4 = 3 functions, a second byte
    // of 10 gives 2 relocations.
    const std::size_t function_count = 1 + data[0] % 4;
    const std::size_t reloc_count = data[1] % 8;
    std::size_t at = 2;
    if (size < at + 4 * reloc_count) {
        return 0;
    }
    const std::uint8_t* relocs = data + at;
    at += 4 * reloc_count;
    // One to three bytes left over at the end are dropped, since code is taken in whole words.
    const std::size_t words = (size - at) / 4;
    if (words == 0) {
        return 0;
    }

    SymbolContext context;
    context.code_image.assign(data + at, data + at + 4 * words);
    // The division rounds down and the loop runs until the words are used up, so the count is only
    // a target: 10 words for 4 functions give 2 words each and 5 functions, while 2 words give 2
    // functions of one word.
    const std::size_t per_function = std::max<std::size_t>(1, words / function_count);
    for (std::size_t first = 0; first < words; first += per_function) {
        Function function;
        function.rom = static_cast<std::uint32_t>(4 * first);
        function.vram = base_address + function.rom;
        const std::size_t n = std::min(per_function, words - first);
        for (std::size_t w = 0; w < n; w++) {
            std::uint32_t word;
            std::memcpy(&word, &context.code_image[4 * (first + w)], 4);
            function.words.push_back(word);
        }
        // The index is read before the push below, so it is the one this function is about to get.
        context.functions_by_vram[function.vram].push_back(context.functions.size());
        context.functions.push_back(std::move(function));
    }
    Section section;
    section.ram_addr = base_address;
    section.size = static_cast<std::uint32_t>(context.code_image.size()) + 0x100;
    section.relocatable = true;
    static constexpr std::uint8_t types[] = {kRelocMips32, kRelocMips26, kRelocHi16, kRelocLo16};
    for (std::size_t r = 0; r < reloc_count; r++) {
        const std::uint8_t* bytes = relocs + 4 * r;
        Reloc reloc;
        // The modulo keeps each relocation on a word inside the code; several may name the same
        // word.
        reloc.address = base_address + 4 * static_cast<std::uint32_t>(bytes[0] % words);
        reloc.type = types[bytes[1] % 4];
        // Little-endian: bytes 0x34 and 0x12 give 0x1234. The offset is not limited to the
        // section's size.
        reloc.target_section_offset = static_cast<std::uint32_t>(bytes[2] | bytes[3] << 8);
        section.relocs.push_back(reloc);
    }
    // The input gives relocations in any order; here they get the ascending address order that the
    // mod_symbols driver demands of parsed sections.
    std::sort(section.relocs.begin(), section.relocs.end(),
              [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
    context.sections = {section};

    for (const Function& function : context.functions) {
        AnalyzedFunction analyzed;
        analyze_function(context, function, analyzed);
    }
    LiveGenerationInputs inputs;
    inputs.get_function = &no_function;
    inputs.switch_error = &no_switch_error;
    LiveGenerator generator(context.functions.size(), inputs);
    bool translated = true;
    // The first function that fails to translate ends the loop, but finish still runs, and the
    // result is checked only when all of them succeeded.
    for (std::size_t i = 0; i < context.functions.size() && translated; i++) {
        translated = translate_function_live(generator, context, i, nullptr, nullptr, true);
    }
    LiveGenerationResult result = generator.finish();
    if (translated && result.good) {
        KVN_FUZZ_CHECK(result.functions.size() == context.functions.size());
        KVN_FUZZ_CHECK(result.code_size > 0);
    }
    return 0;
}
