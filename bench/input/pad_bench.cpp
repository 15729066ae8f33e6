// The console pads of four players from held keys and their bindings, run on
// every controller read of the game, against a plain copy of the same bytes
// (the key-state array and the eight profiles' bindings the pads read). The
// pad benchmark reports its own time and its ratio to the copy, both measured
// in the same run; the goal is at most 20 times the copy.
#include <tarnixinput/controls_file.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

using namespace tarnixinput;

namespace {

constexpr int players = 4;

struct Scene {
    std::vector<std::int32_t> profiles; // controller and keyboard profile of each player
    Scene() {
        load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json");
        set_single_player_mode(false);
        start_player_assignment();
        for (int p = 0; p < players; p++) add_keyboard_player();
        confirm_player_assignment();
        for (int p = 0; p < players; p++) {
            set_player_profile(p, get_sp_controller_profile(), DeviceKind::Controller);
            profiles.push_back(get_sp_controller_profile());
            profiles.push_back(get_player_profile(p, DeviceKind::Keyboard));
        }
        int length = 0;
        auto* keys = const_cast<Uint8*>(SDL_GetKeyboardState(&length));
        for (SDL_Scancode held : {SDL_SCANCODE_SPACE, SDL_SCANCODE_W, SDL_SCANCODE_D, SDL_SCANCODE_UP}) keys[held] = 1;
        poll_inputs();
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

std::uint16_t read_four_pads() {
    std::uint16_t all = 0;
    for (int p = 0; p < players; p++) {
        std::uint16_t buttons = 0;
        float x = 0, y = 0;
        get_n64_input(p, &buttons, &x, &y);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        all |= buttons;
    }
    return all;
}

struct CopySource {
    const Uint8* keys = nullptr;
    int key_count = 0;
    std::vector<const void*> mappings;
};

CopySource copy_source() {
    CopySource source;
    source.keys = SDL_GetKeyboardState(&source.key_count);
    for (std::int32_t profile : scene().profiles) source.mappings.push_back(get_profile(profile).mappings.data());
    return source;
}

constexpr std::size_t mapping_bytes = sizeof(InputProfile::mappings);

void copy_same_bytes(const CopySource& source, std::uint8_t* out) {
    std::memcpy(out, source.keys, static_cast<std::size_t>(source.key_count));
    std::uint8_t* at = out + source.key_count;
    for (const void* m : source.mappings) {
        std::memcpy(at, m, mapping_bytes);
        at += mapping_bytes;
    }
    benchmark::ClobberMemory();
}

template <typename F>
double nanoseconds_per_call(F&& f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_PlainCopyOfTheSameBytes(benchmark::State& state) {
    const CopySource source = copy_source();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(source.key_count) + source.mappings.size() * mapping_bytes);
    for (auto _ : state) copy_same_bytes(source, out.data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_PlainCopyOfTheSameBytes);

void BM_FourPlayerPads(benchmark::State& state) {
    if (read_four_pads() != (0x8000 | 0x0008)) {
        state.SkipWithError("the held keys do not read as expected");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(read_four_pads());

    // Both sides again, interleaved in this run, for the ratio.
    const CopySource source = copy_source();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(source.key_count) + source.mappings.size() * mapping_bytes);
    double copy_ns = 0, pads_ns = 0;
    for (int round = 0; round < 5; round++) {
        copy_ns += nanoseconds_per_call([&] { copy_same_bytes(source, out.data()); }, 20000);
        pads_ns += nanoseconds_per_call([] { benchmark::DoNotOptimize(read_four_pads()); }, 20000);
    }
    state.counters["pads_ns"] = pads_ns / 5;
    state.counters["copy_ns"] = copy_ns / 5;
    state.counters["ratio"] = pads_ns / copy_ns;
}
BENCHMARK(BM_FourPlayerPads);

} // namespace
