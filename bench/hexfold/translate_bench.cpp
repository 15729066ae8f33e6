// Speed of the translator on a synthetic module of compiler-shaped functions:
// decoding alone (the baseline), the front end (decoding, analysis and
// translation into generator operations, with a generator that does nothing),
// and the whole live translation into executable code. The goal for the whole
// translator is 5 M MIPS instructions per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "emit/code_block.h"
#include "hexfold/function_analysis.h"
#include "hexfold/live_generator.h"
#include "hexfold/translator.h"

namespace {

using namespace Hexfold;

// Measures the translator in three depths on one shared module of 64 functions with 256
// instruction words each. make_module generates the words from a fixed seed, and module() builds
// them once and hands the same context to each benchmark. The front-end benchmark passes the
// functions to a generator whose methods do next to nothing, so what remains is the cost of
// producing the calls; the live one uses the real generator and finishes with executable code.
// Rates are in instruction words, so the three can be compared directly.
class NullGenerator final : public Generator {
public:
    void emit_binary_operation(const BinaryOperation&, const InstructionFields&) override { ++operations; }
    void emit_unary_operation(const UnaryOperation&, const InstructionFields&) override { ++operations; }
    void emit_store(const StoreOperation&, const InstructionFields&) override { ++operations; }
    void emit_function_start(const std::string&, std::size_t) override {}
    void emit_function_end() override {}
    void emit_call_by_address(std::uint32_t) override {}
    void emit_call_by_register(int) override {}
    void emit_reference_call(const SymbolContext&, std::uint16_t, std::size_t, std::uint32_t) override {}
    void emit_local_call(const SymbolContext&, std::size_t) override {}
    void emit_named_call(const std::string&) override {}
    void emit_goto(LabelId) override {}
    void emit_label(LabelId) override {}
    void emit_jump_table_addend(const JumpTableInfo&, int) override {}
    void emit_branch_condition(const BranchCondition&, const InstructionFields&) override {}
    void emit_branch_close() override {}
    void emit_jump_table(const SymbolContext&, const JumpTableInfo&, int) override {}
    void emit_jump_table_case(std::size_t, LabelId) override {}
    void emit_jump_table_error(std::uint32_t, std::uint32_t) override {}
    void emit_jump_table_close() override {}
    void emit_return(const SymbolContext&, std::size_t) override {}
    void emit_check_fr(int) override {}
    void emit_check_nan(int, bool) override {}
    void emit_cop0_status_read(int) override {}
    void emit_cop0_status_write(int) override {}
    void emit_fpu_csr_read(int) override {}
    void emit_fpu_csr_write(int) override {}
    void emit_mul_div(InstructionId, int, int) override {}
    void emit_syscall(std::uint32_t) override {}
    void emit_break(std::uint32_t) override {}
    void emit_pause() override {}
    void emit_trigger_event(std::uint32_t) override {}
    void emit_comment(const std::string&) override {}
    // Gives the front-end benchmark a result to keep alive. It is never reset, so it adds up over
    // all iterations and is no per-module figure.
    std::size_t operations = 0;
};

// Functions lie end to end, 256 * 4 = 0x400 bytes apart, so function 1 starts at 0x81000400 and
// the section spans 0x10000 bytes.
constexpr std::uint32_t kBase = 0x81000000;
constexpr std::size_t kFunctions = 64;
constexpr std::size_t kWordsPerFunction = 256;

// Loads, stores, arithmetic, forward branches and calls between the functions,
// each ending in jr ra.
SymbolContext make_module() {
    // The fixed seed gives repeated runs of one build the same words to translate. Adding or
    // removing a draw changes all the words after it, so figures from before and after such a
    // change are not comparable.
    std::mt19937 rng(7);
    SymbolContext context;
    Section section;
    section.ram_addr = kBase;
    section.size = static_cast<std::uint32_t>(kFunctions * kWordsPerFunction * 4);
    section.relocatable = true;
    context.sections.push_back(section);
    // Draws registers 2 to 25, which leaves out zero, the stack pointer (29) and the return
    // address (31), so the generated arithmetic and loads never overwrite them.
    auto reg = [&] { return 2 + rng() % 24; };
    for (std::size_t f = 0; f < kFunctions; ++f) {
        Function function;
        function.vram = kBase + static_cast<std::uint32_t>(f * kWordsPerFunction * 4);
        function.rom = function.vram - kBase;
        bool delay_slot = false; // no branch or call in a delay slot
        // Stops after 254 words, leaving the last two places for the return and its delay slot.
        for (std::size_t i = 0; i + 2 < kWordsPerFunction; ++i) {
            std::uint32_t word = 0;
            std::uint32_t pick = rng() % 8;
            // A branch or call drawn right after another becomes an addu, which makes addu
            // somewhat more frequent than the other kinds.
            if (delay_slot && (pick == 5 || pick == 6)) pick = 2;
            delay_slot = pick == 5 || pick == 6;
            switch (pick) {
            case 0: word = 0x8C000000 | 29u << 21 | reg() << 16 | (rng() % 64) * 4; break;   // lw x,n(sp)
            case 1: word = 0xAC000000 | 29u << 21 | reg() << 16 | (rng() % 64) * 4; break;   // sw x,n(sp)
            case 2: word = reg() << 21 | reg() << 16 | reg() << 11 | 0x21; break;            // addu
            case 3: word = 0x24000000 | reg() << 21 | reg() << 16 | (rng() & 0xFFFF); break; // addiu
            case 4: word = reg() << 16 | reg() << 11 | (rng() % 32) << 6; break;             // sll
            case 5: // bne forward, inside the function
                // The offset counts words from the delay slot, so the target is i + 1 + offset. At
                // i = 0 the offset is 1 to 253 and the furthest target is word 254, the jr ra. At
                // i = 253 the subtraction gives 0, and the max keeps the modulo from dividing by
                // zero; the offset is then 1 and the target word 255, still inside the function.
                word = 0x14000000 | reg() << 21 | reg() << 16 |
                       static_cast<std::uint32_t>(1 + rng() % std::max<std::size_t>(1, kWordsPerFunction - i - 3));
                break;
            case 6: // jal another function
                // The field holds the target's word address cut to 26 bits: for function 1,
                // 0x81000400 >> 2 is 0x20400100, masked to 0x00400100. The draw covers all 64
                // functions, so a function may also call itself.
                word = 0x0C000000 |
                       ((kBase + static_cast<std::uint32_t>((rng() % kFunctions) * kWordsPerFunction * 4)) >> 2 &
                        0x3FFFFFF);
                break;
            default: word = 0x3C000000 | reg() << 16 | (rng() & 0xFFFF); break; // lui
            }
            // MIPS words are kept big-endian, so each one is swapped from the little-endian host's
            // order. The closing nop is zero and needs no swap.
            function.words.push_back(__builtin_bswap32(word));
        }
        function.words.push_back(__builtin_bswap32(0x03E00008)); // jr ra
        function.words.push_back(0);                             // nop
        // The size before the push is the index this function is about to get, so this line must
        // stay ahead of the push_back, which also moves the function away.
        context.functions_by_vram[function.vram].push_back(context.functions.size());
        context.functions.push_back(std::move(function));
    }
    return context;
}

const SymbolContext& module() {
    // Built on the first call and then reused. The benchmarks fetch it before their loops, so
    // generating the module is never timed.
    static const SymbolContext context = make_module();
    return context;
}

void BM_Decode(benchmark::State& state) {
    const SymbolContext& context = module();
    for (auto _ : state) {
        for (const Function& function : context.functions) {
            benchmark::DoNotOptimize(decode_function(function).data());
        }
    }
    // One iteration handles 64 * 256 = 16,384 words, so the reported items per second can be read
    // directly against the goal in instructions per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFunctions * kWordsPerFunction));
}
BENCHMARK(BM_Decode);

void BM_TranslateFrontEnd(benchmark::State& state) {
    const SymbolContext& context = module();
    // One generator serves all iterations, since its only state is the count.
    NullGenerator generator;
    for (auto _ : state) {
        for (std::size_t f = 0; f < context.functions.size(); ++f) {
            if (!translate_function_live(generator, context, f, nullptr, nullptr, true)) {
                state.SkipWithError("translation failed");
                return;
            }
        }
    }
    benchmark::DoNotOptimize(generator.operations);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFunctions * kWordsPerFunction));
}
BENCHMARK(BM_TranslateFrontEnd);

// With HEXFOLD_DUMP_CODE set, the first translation's code goes to that file,
// to compare one build's emission with another's byte for byte.
void dump_code(const LiveGenerationResult& result) {
    // Lasts for the whole process, so later iterations do not write the file again. It is set
    // before the file is opened, so a failed open is not retried either.
    static bool dumped = false;
    const char* path = std::getenv("HEXFOLD_DUMP_CODE");
    if (dumped || !path) return;
    dumped = true;
    if (FILE* file = std::fopen(path, "wb")) {
        std::fwrite(result.code->code(), 1, result.code_size, file);
        std::fclose(file);
    }
}

void BM_TranslateLive(benchmark::State& state) {
    const SymbolContext& context = module();
    for (auto _ : state) {
        // Each iteration makes a new generator and finishes it, so its set-up, finish() and the
        // release of the result are part of the measured time.
        LiveGenerator generator(context.functions.size(), {});
        for (std::size_t f = 0; f < context.functions.size(); ++f) {
            translate_function_live(generator, context, f, nullptr, nullptr, true);
        }
        LiveGenerationResult result = generator.finish();
        if (!result.good) {
            state.SkipWithError("generation failed");
            return;
        }
        benchmark::DoNotOptimize(result.functions.data());
        // Comes after the check on result.good, so only a successful translation is dumped.
        dump_code(result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFunctions * kWordsPerFunction));
}
BENCHMARK(BM_TranslateLive);

} // namespace
