// A hooked base function against the same function unhooked: with an empty
// hook slot, with two hooks, and a replaced function against a call of its
// replacement; and loading the two code mods of the end-to-end test.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture/fixture_game.h"
#include "mods/mod_hooks.h"
#include "tarnix/game_registry.h"
#include "mods/mod_manager.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace {

namespace fs = std::filesystem;
namespace mods = tarnix::mods;
using tarnix::RegisterContext;

// Registered below as both test_log and test_throw, so a hook that calls one of these exports adds
// the cost of the call but no output or exception.
void no_log(std::uint8_t*, RegisterContext*) {}

// Reads to the end of the stream. A file that cannot be opened gives an empty vector rather than
// an error.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the parent folders first, so write_mod can name a mod folder that does not exist yet.
void write_file(const fs::path& path, const std::vector<std::uint8_t>& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_mod(const fs::path& folder, const std::string& manifest, const char* dir) {
    write_file(folder / "mod.json", std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
    write_file(folder / "mod_syms.bin", read_file(fs::path(dir) / "mod_syms.bin"));
    write_file(folder / "mod_binary.bin", read_file(fs::path(dir) / "mod_binary.bin"));
}

// `extra` is pasted in just before the closing brace, so it must be empty or start with a comma to
// keep the JSON valid. The game_id has to stay equal to the id registered with the mod manager and
// to game.mod_game_id.
std::string manifest(const std::string& id, const std::string& extra) {
    return R"({"game_id": "fixture", "id": ")" + id + R"(", "display_name": ")" + id +
           R"(", "version": "2.3.4", "authors": ["bench"], "minimum_tarnix_version": "0.0.0")" + extra + "}";
}

// The base image holding the MIPS code of the fixture's sum of five arguments.
std::vector<std::uint8_t> base_image() {
    std::vector<std::uint8_t> image(0x1200, 0);
    const std::uint32_t words[] = {0x00851021, 0x00461021, 0x00471021, 0x8FA80010, 0x03E00008, 0x00481021};
    std::uint32_t at = fixture::rom::boot;
    for (std::uint32_t w : words) {
        // Stores each word most significant byte first, the console's byte order: 0x00851021
        // becomes 00 85 10 21 through shifts of 24, 16, 8 and 0.
        for (int k = 0; k < 4; k++) image[at++] = static_cast<std::uint8_t>(w >> (24 - 8 * k));
    }
    return image;
}

// One application folder with mods A, B and H for the whole run.
struct World {
    World() {
        // The process id keeps two runs at the same time out of each other's folder.
        root = fs::temp_directory_path() / ("tarnix_mods_bench_" + std::to_string(::getpid()));
        fs::create_directories(root / "mods");
        tarnix::set_config_path(root);
        tarnix::set_project_version({1, 0, 0, ""});
        fixture::register_and_init();
        tarnix::overlays::load_overlays(fixture::rom::second, static_cast<std::int32_t>(fixture::addr::second), 0x40);
        mods::register_mod_api_exports();
        mods::register_heap_exports();
        mods::register_hook_return_exports();
        tarnix::overlays::register_base_export("test_log", no_log);
        tarnix::overlays::register_base_export("test_throw", no_log);
        // mod_a and mod_b require each other, so the two are enabled together in each load that
        // uses them. The optional mod_gone is never written to the mods folder.
        write_mod(root / "mods" / "a",
                  manifest("mod_a", R"(, "dependencies": ["mod_b"], "optional_dependencies": ["mod_gone"],
                      "config_schema": {"options": [{"id": "level", "name": "L", "type": "Enum",
                      "options": ["a", "b", "c"], "default": "c"}]})"),
                  MOD_A_DIR);
        write_mod(root / "mods" / "b", manifest("mod_b", R"(, "dependencies": ["mod_a"])"), MOD_B_DIR);
        write_mod(root / "mods" / "h", manifest("mod_h", ""), MOD_H_DIR);
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().register_mod_game_id("fixture");
        mods::mod_manager().scan_mods_folder(root / "mods");
        // The first callback hands out a view of `image`, not a copy, so the vector must not be
        // resized or destroyed while the manager can still ask for it. The second discards the
        // bytes it is given.
        mods::mod_manager().set_rom_access({[this] { return std::span<const std::uint8_t>(image); },
                                            [](std::vector<std::uint8_t>) {}});
        game.mod_game_id = "fixture";
    }
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the process.
    ~World() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Loads exactly `ids`; false on any failure.
    bool load(const std::vector<std::string>& ids) {
        std::lock_guard lock(mods::mod_mutex());
        mods::ModManager& manager = mods::mod_manager();
        manager.unload_mods();
        // Every mod is switched off before the requested ones are switched on, so a choice from an
        // earlier call does not carry over: after {"mod_a", "mod_b"}, asking for {"mod_h"} leaves
        // only mod_h enabled.
        for (const char* id : {"mod_a", "mod_b", "mod_h"}) {
            manager.enable_mod(id, false, false);
        }
        for (const std::string& id : ids) {
            manager.enable_mod(id, true, false);
        }
        std::uint32_t used = 0;
        const auto failures = manager.load_mods(game, "", fixture::rdram(), 0x81000000u, used);
        for (const mods::ModLoadFailure& f : failures) {
            std::fprintf(stderr, "Mod %s: %s (%s)\n", f.mod_id.c_str(), mods::mod_load_error_to_string(f.error).c_str(),
                         f.details.c_str());
        }
        const bool ok = failures.empty();
        if (ok) {
            // The heap starts right behind what the mods take up: with `used` at 0x2000 it begins
            // at 0x81002000. After a failed load it is not set up at all.
            mods::init_mod_heap(fixture::rdram(), 0x81000000u + used);
        }
        return ok;
    }
    void unload() {
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().unload_mods();
    }

    fs::path root;
    std::vector<std::uint8_t> image = base_image();
    tarnix::GameDefinition game;
};

World& world() {
    // The whole setup runs on the first call, and later benchmarks share the result.
    static World w;
    return w;
}

// Passes 1, 2, 3 and 4 in the argument registers r4 to r7. By the MIPS calling convention a fifth
// argument lies on the stack, which is why r29 needs a valid guest address.
RegisterContext sum_context() {
    RegisterContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    // Must follow the memset, which would clear it again.
    ctx.f_odd = tarnix::odd_register_view(ctx, false);
    ctx.r29 = tarnix::guest_address(0x80300000);
    ctx.r4 = 1, ctx.r5 = 2, ctx.r6 = 3, ctx.r7 = 4;
    return ctx;
}

void run_sum(benchmark::State& state) {
    std::uint8_t* rdram = fixture::rdram();
    RegisterContext ctx = sum_context();
    // The volatile pointer is read again on each iteration, so the compiler can neither inline the
    // function nor turn this into a direct call.
    tarnix::GuestFunction* volatile function = &fixture::func_80000400;
    for (auto _ : state) {
        function(rdram, &ctx);
        benchmark::DoNotOptimize(ctx.r2);
    }
}

// Baseline: the game's own host function.
void BM_PlainCall(benchmark::State& state) {
    // Also builds the world if this is the first benchmark to run, outside the timed loop.
    world().unload();
    run_sum(state);
}

// Translated again with its entry and return slots, both left empty.
void BM_EmptyHookSlots(benchmark::State& state) {
    if (!world().load({"mod_h"})) {
        state.SkipWithError("load failed");
        return;
    }
    // The count is taken before the slots are cleared, because the resize needs it to bring back
    // the same number of slots without their hooks.
    const std::size_t slots = mods::num_hook_slots();
    mods::clear_hook_slots();
    mods::resize_hook_slots(slots);
    run_sum(state);
    world().unload();
}

// The same with one entry and one return hook, each calling a base export.
void BM_HookedCall(benchmark::State& state) {
    if (!world().load({"mod_h"})) {
        state.SkipWithError("load failed");
        return;
    }
    run_sum(state);
    world().unload();
}

// A replaced base function (through its entry patch) against a direct call
// of the mod function that replaces it, which has no hooks in this load.
void replacement(benchmark::State& state, bool through_patch) {
    if (!world().load({"mod_a", "mod_b"})) {
        state.SkipWithError("load failed");
        return;
    }
    // Empties the slots as BM_EmptyHookSlots does, so that neither side of the comparison includes
    // time spent in hooks.
    const std::size_t slots = mods::num_hook_slots();
    mods::clear_hook_slots();
    mods::resize_hook_slots(slots);
    std::uint8_t* rdram = fixture::rdram();
    RegisterContext ctx = sum_context();
    tarnix::GuestFunction* target = &fixture::func_80000500;
    // The address can be read only after the load, which writes the patch. It starts at byte 2 and
    // so may be unaligned, hence the memcpy instead of a pointer read.
    if (!through_patch) {
        // The patch holds the target's address after its two opcode bytes.
        std::memcpy(&target, reinterpret_cast<const std::uint8_t*>(&fixture::func_80000500) + 2, sizeof(target));
    }
    tarnix::GuestFunction* volatile function = target;
    for (auto _ : state) {
        function(rdram, &ctx);
        benchmark::DoNotOptimize(ctx.r2);
    }
    world().unload();
}
void BM_ReplacementTargetCall(benchmark::State& state) { replacement(state, false); }
void BM_ReplacedCall(benchmark::State& state) { replacement(state, true); }

// Times the whole of World::load, including enabling the mods and setting up their heap. The
// unload_mods at its start finds nothing loaded, since each iteration ends with an untimed unload.
void BM_LoadTwoCodeMods(benchmark::State& state) {
    for (auto _ : state) {
        if (!world().load({"mod_a", "mod_b"})) {
            state.SkipWithError("load failed");
            return;
        }
        state.PauseTiming();
        world().unload();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_PlainCall);
BENCHMARK(BM_EmptyHookSlots);
BENCHMARK(BM_HookedCall);
BENCHMARK(BM_ReplacementTargetCall);
BENCHMARK(BM_ReplacedCall);
BENCHMARK(BM_LoadTwoCodeMods)->Unit(benchmark::kMillisecond);

} // namespace
