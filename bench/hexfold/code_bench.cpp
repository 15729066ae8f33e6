// The translator on real console code: translation speed over the
// differential corpus, translated loop kernels against the same kernels under
// QEMU user mode (timed inside the guest, so QEMU's start-up and first
// translation stay out), and a hooked call against a plain one.
//
// Goals: translation at 5 M MIPS instructions per second or more; translated
// kernels at least 1.5 times as fast as QEMU ("speedup" counters). The same
// kernels compiled for the host, run in turn with the translated ones, show
// how far each is from what the host can do ("over_native").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "diff/corpus_elf.h"
#include "emit/code_block.h"
#include "hexfold/live_generator.h"
#include "hexfold/translator.h"
#include "tarnix/rdram.h"

// kernels.c, compiled for the host.
extern "C" {
std::uint32_t kb_arith(std::uint32_t k);
std::uint32_t kb_memory(std::uint32_t k);
std::uint32_t kb_float(std::uint32_t k);
std::uint32_t kb_calls(std::uint32_t k);
}

namespace {

using namespace Hexfold;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kIterations = 4000000; // the kernels' k, as the QEMU side runs them

using hexfold_test::g_functions;
using hexfold_test::lookup;
using hexfold_test::switch_error;

void no_hook(std::uint8_t*, tarnix::RegisterContext*, std::uint64_t slot) { benchmark::DoNotOptimize(slot); }

struct Module {
    hexfold_test::LoadedElf elf;
    std::uint32_t section_addresses[1] = {};
    std::size_t instructions = 0;
    std::string error;

    bool load(const char* name) {
        if (!hexfold_test::load_elf(std::string(HEXFOLD_BENCH_CODE_DIR) + "/" + name, elf, error)) return false;
        section_addresses[0] = elf.base;
        for (const Function& f : elf.context.functions) instructions += f.words.size();
        return true;
    }

    LiveGenerationInputs inputs() const {
        LiveGenerationInputs in;
        in.get_function = &lookup;
        in.switch_error = &switch_error;
        in.local_section_addresses = section_addresses;
        in.local_section_count = 1;
        in.run_hook = &no_hook;
        return in;
    }

    LiveGenerationResult translate(const LiveGenerationInputs& in) const {
        LiveGenerator generator(elf.context.functions.size(), in);
        for (std::size_t i = 0; i < elf.context.functions.size(); ++i) {
            if (!translate_function_live(generator, elf.context, i, nullptr, nullptr, false)) return {};
        }
        return generator.finish();
    }

    std::size_t index_of(const std::string& name) const {
        for (std::size_t i = 0; i < elf.context.functions.size(); ++i) {
            if (elf.context.functions[i].name == name) return i;
        }
        return elf.context.functions.size();
    }
};

// The kernels, translated plainly and with an entry hook on the leaf of the
// call-heavy kernel, and the QEMU side's timings.
struct Kernels {
    Module module;
    LiveGenerationResult plain, hooked;
    tarnix::Rdram ram;
    struct Qemu {
        double ns_per_iteration = 0;
        std::uint32_t result = 0;
    };
    std::map<std::string, Qemu> qemu;
    std::string error;

    Kernels() {
        if (!module.load("kernels.elf")) {
            error = module.error;
            return;
        }
        plain = module.translate(module.inputs());
        LiveGenerationInputs hooked_inputs = module.inputs();
        hooked_inputs.entry_hooks[module.index_of("kb_leaf")] = 1;
        hooked = module.translate(hooked_inputs);
        ram = tarnix::Rdram::allocate();
        if (!plain.good || !hooked.good || !ram) {
            error = "the kernels did not translate";
            return;
        }
        dump_code();
#ifdef HEXFOLD_QEMU_MIPS
        const std::string command =
            std::string(HEXFOLD_QEMU_MIPS) + " -cpu 24Kf " + HEXFOLD_BENCH_CODE_DIR + "/kernels_low.elf";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char name[64];
            unsigned long long k = 0, ns = 0, result = 0;
            while (std::fscanf(pipe, " T %63s %llu %llu %llu", name, &k, &ns, &result) == 4) {
                qemu[name] = {static_cast<double>(ns) / static_cast<double>(k), static_cast<std::uint32_t>(result)};
            }
            pclose(pipe);
        }
#endif
    }

    // With HEXFOLD_DUMP_CODE set, the plainly translated kernels' code goes to
    // that file, to read with `objdump -D -b binary -mi386:x86-64`, and each
    // function's offset in it to standard error.
    void dump_code() const {
        const char* path = std::getenv("HEXFOLD_DUMP_CODE");
        if (!path) return;
        const std::uint8_t* code = plain.code->code();
        for (std::size_t i = 0; i < plain.functions.size(); ++i) {
            std::fprintf(stderr, "%s at 0x%zx\n", module.elf.context.functions[i].name.c_str(),
                         static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(plain.functions[i]) - code));
        }
        if (FILE* file = std::fopen(path, "wb")) {
            std::fwrite(code, 1, plain.code_size, file);
            std::fclose(file);
        }
    }

    // Runs kernel `name` of `result` once with k on fresh memory.
    std::uint32_t run(LiveGenerationResult& result, const std::string& name, std::uint32_t k) {
        g_functions.clear();
        for (std::size_t i = 0; i < module.elf.context.functions.size(); ++i) {
            g_functions[static_cast<std::int32_t>(module.elf.context.functions[i].vram)] = result.functions[i];
        }
        tarnix::RegisterContext ctx;
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.f_odd = tarnix::odd_register_view(ctx, false);
        ctx.r29 = tarnix::sign_extend(0x80380000u);
        ctx.r4 = k;
        result.functions[module.index_of(name)](ram.base(), &ctx);
        return static_cast<std::uint32_t>(ctx.r2);
    }

    void reset_memory() {
        const Section& section = module.elf.context.sections.at(0);
        tarnix::copy_to_rdram(ram.base(), tarnix::guest_address(module.elf.base), module.elf.context.code_image);
        const std::vector<std::uint8_t> zeros(section.bss_size, 0);
        tarnix::copy_to_rdram(ram.base(), tarnix::guest_address(section.ram_addr + section.size), zeros);
    }
};

Kernels& kernels() {
    static Kernels k;
    return k;
}

// With `seal`, as a module is loaded: its call slots and tables made read-only
// once bound (nothing to bind here).
void translate_corpus(benchmark::State& state, bool seal) {
    static Module corpus;
    static const bool loaded = corpus.load("corpus.elf");
    if (!loaded) {
        state.SkipWithError(corpus.error.c_str());
        return;
    }
    const LiveGenerationInputs in = corpus.inputs();
    std::size_t code_bytes = 0;
    for (auto _ : state) {
        LiveGenerationResult result = corpus.translate(in);
        if (!result.good || (seal && !result.seal())) {
            state.SkipWithError("the corpus did not translate");
            return;
        }
        code_bytes = result.code_size;
        benchmark::DoNotOptimize(result.functions.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.instructions));
    state.counters["instructions"] = static_cast<double>(corpus.instructions);
    state.counters["code_bytes_per_instruction"] =
        static_cast<double>(code_bytes) / static_cast<double>(corpus.instructions);
}
void BM_TranslateCorpus(benchmark::State& state) { translate_corpus(state, false); }
BENCHMARK(BM_TranslateCorpus)->Unit(benchmark::kMillisecond);
void BM_TranslateAndSealCorpus(benchmark::State& state) { translate_corpus(state, true); }
BENCHMARK(BM_TranslateAndSealCorpus)->Unit(benchmark::kMillisecond);

std::uint32_t (*native_kernel(const std::string& name))(std::uint32_t) {
    if (name == "kb_arith") return &kb_arith;
    if (name == "kb_memory") return &kb_memory;
    if (name == "kb_float") return &kb_float;
    return &kb_calls;
}

// Translated kernel against QEMU and against the host's own build of it;
// counters in nanoseconds per loop iteration.
void BM_Kernel(benchmark::State& state, const char* name) {
    Kernels& k = kernels();
    if (!k.error.empty()) {
        state.SkipWithError(k.error.c_str());
        return;
    }
    // The same run as the QEMU side's, warm-up included, gives the same result.
    k.reset_memory();
    k.run(k.plain, name, kIterations / 16);
    const std::uint32_t result = k.run(k.plain, name, kIterations);
    auto qemu = k.qemu.find(name);
    if (qemu != k.qemu.end() && qemu->second.result != result) {
        state.SkipWithError("the translated kernel's result differs from QEMU's");
        return;
    }
    // The fastest run, as the QEMU side reports its fastest: the figures least
    // disturbed by other load on the machine.
    double best = 1e30, native_best = 1e30;
    std::uint32_t (*native)(std::uint32_t) = native_kernel(name);
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(k.run(k.plain, name, kIterations));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(native(kIterations));
        best = std::min(best, std::chrono::duration<double>(middle - start).count());
        native_best = std::min(native_best, std::chrono::duration<double>(Clock::now() - middle).count());
    }
    const double ns = best * 1e9 / kIterations;
    state.counters["ns_per_iteration"] = ns;
    state.counters["native_ns_per_iteration"] = native_best * 1e9 / kIterations;
    state.counters["over_native"] = best / native_best;
    if (qemu != k.qemu.end()) {
        state.counters["qemu_ns_per_iteration"] = qemu->second.ns_per_iteration;
        state.counters["speedup"] = qemu->second.ns_per_iteration / ns;
    }
}
BENCHMARK_CAPTURE(BM_Kernel, arith, "kb_arith")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kernel, memory, "kb_memory")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kernel, float, "kb_float")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kernel, calls, "kb_calls")->Unit(benchmark::kMillisecond);

// The call-heavy kernel with an entry hook on its leaf against the plain one,
// alternating in one loop; nanoseconds per call.
void BM_HookedCallAgainstPlain(benchmark::State& state) {
    Kernels& k = kernels();
    if (!k.error.empty()) {
        state.SkipWithError(k.error.c_str());
        return;
    }
    constexpr std::uint32_t calls = kIterations / 4;
    double plain = 1e30, hooked = 1e30; // the fastest of each
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(k.run(k.plain, "kb_calls", calls));
        auto middle = Clock::now();
        benchmark::DoNotOptimize(k.run(k.hooked, "kb_calls", calls));
        plain = std::min(plain, std::chrono::duration<double>(middle - start).count());
        hooked = std::min(hooked, std::chrono::duration<double>(Clock::now() - middle).count());
    }
    const double n = calls;
    state.counters["plain_ns_per_call"] = plain * 1e9 / n;
    state.counters["hooked_ns_per_call"] = hooked * 1e9 / n;
    state.counters["hooked_over_plain"] = hooked / plain;
}
BENCHMARK(BM_HookedCallAgainstPlain)->Unit(benchmark::kMillisecond);

} // namespace
