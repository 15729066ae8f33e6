// Specialising one raster-like pixel state against compiling the same HLSL text
// with glslang (its validator, run as a process: glslang is not packaged as a
// library here). Both in one run, so their ratio is what counts.
#include "spirv/spirv_specializer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The first benchmark parses a prebuilt module once, outside the timing, then specialises it with
// fresh constants on each pass. The second starts the compiler as a child process each pass and
// waits for it, so its time includes process start and file access. The two share no state, and
// each reports microseconds of wall time.
extern char** environ;

namespace {

// A file that cannot be opened gives an empty vector, which the caller must check. Trailing bytes
// short of a word are dropped: 10 bytes give 2 words.
std::vector<uint32_t> readModule() {
    std::ifstream in(PRISMO_BENCH_PIXEL_MODULE, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

void BM_SpecializePixelState(benchmark::State& state) {
    const std::vector<uint32_t> words = readModule();
    Prismo::SpirvModule module;
    if (words.empty() || !module.parse(words.data(), words.size() * 4)) {
        state.SkipWithError("the pixel module did not parse");
        return;
    }
    // The fixed seed gives each run the same sequence of constants.
    std::mt19937 random(7);
    // Ids 0 to 4 with one word each; the count of 5 passed below must match this list.
    std::vector<Prismo::SpecConstant> constants = {{0, {0}}, {1, {0}}, {2, {0}}, {3, {0}}, {4, {0}}};
    std::vector<uint8_t> output;
    for (auto _ : state) {
        for (Prismo::SpecConstant& c : constants) c.values[0] = uint32_t(random());
        if (!Prismo::specializeSpirv(module, constants.data(), 5, output, true)) {
            state.SkipWithError("specialisation failed");
            return;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["words"] = double(words.size());
}
BENCHMARK(BM_SpecializePixelState)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GlslangCompilePixelText(benchmark::State& state) {
    const std::string output = "/tmp/prismo_specializer_bench_" + std::to_string(getpid()) + ".spv";
    std::vector<std::string> args = {PRISMO_BENCH_GLSLANG,     "-D", "-V", "-S", "frag", "-e", "PSMain", "-o", output,
                                     PRISMO_BENCH_PIXEL_SOURCE};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the last spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        // posix_spawn does not search PATH, so argv[0] has to be a usable path.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start glslangValidator");
            // Leaving by break, not return, still reaches the cleanup below the loop.
            break;
        }
        int status = 0;
        // Waiting reaps the child and keeps the whole compile inside the timed pass.
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("glslangValidator failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    unlink(output.c_str());
}
// Wall time: the work happens in the child process.
BENCHMARK(BM_GlslangCompilePixelText)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
