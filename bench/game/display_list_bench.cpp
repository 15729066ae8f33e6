// The display-list hook on a synthetic widescreen frame of 2,000 commands
// (300 tagged matrices, 40 HUD pieces) against the interpreter's own walk of
// the same list, in one run. Goal: the hook at most half the interpreter's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <xxhash.h>

#include "interpreter/gbi.h"
#include "kvn/display_list/hook.h"
#include "prismo/interpreter.h"

namespace {

using namespace Prismo;

// Builds a display list with its matrices, vertices and task header in an 8 MB block of emulated
// RAM, and gives the benchmarks two ways through it: the hook, entered by the task header, and the
// interpreter, entered by the list itself. The constructor writes and hashes the microcode bytes
// before the interpreter's first task. After each run of the hook, undo_hook must follow before
// the same frame is used again, so that both sides start from the list as built.
class Frame {
public:
    // Offsets into ram, spaced so that nothing overlaps: 301 matrices of 64 bytes end at 0x14B40,
    // below Vertices, and 2,000 commands of 8 bytes end at 0x103E80, below HudProjection.
    static constexpr u32 RamSize = 8u << 20, Text = 0x1000, Data = 0x3000, Matrices = 0x10000, Vertices = 0x20000,
                         List = 0x100000, Task = 0x1800, HudProjection = 0x2C3AE0;
    u32 commands = 0;

    Frame() : ram(RamSize, 0) {
        // An arbitrary but fixed pattern. The database entries hash the first 0x400 bytes of text
        // and 0x200 of data, so the bytes must be in place before that and stay unchanged, as each
        // interpret() begins a task on them again.
        for (u32 i = 0; i < 0x800; i++) ram[Text + i] = static_cast<u8>(i * 13 + 1);
        for (u32 i = 0; i < 0x400; i++) ram[Data + i] = static_cast<u8>(i * 29 + 7);
        descriptor.family = GBIFamily::F3DEX2;
        db.text.push_back({0x400, XXH3_64bits(ram.data() + Text, 0x400), {&descriptor}});
        db.data.push_back({0x200, XXH3_64bits(ram.data() + Data, 0x200), {&descriptor}});
        queue.cursors.selfConsuming = true;
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = RamSize;
        desc.miInterrupt = &mi;
        desc.microcode = &db;
        desc.services.workloadQueue = &queue;
        interpreter = std::make_unique<Interpreter>(desc);
        interpreter->beginTask(Text, Data);
        build();
        hook = std::make_unique<kvn::DisplayListHook>(services());
    }

    void run_hook() { hook->run(ram.data(), 0x80000000 | Task); }
    void undo_hook() {
        hook->undo(ram.data());
        // Points the task header at the original list again, so the next run_hook starts from the
        // same place.
        w32(Task + 0x30, 0x80000000 | List);
    }
    // Beginning the task is part of each call, so its cost counts towards the interpreter's time.
    void interpret() {
        interpreter->beginTask(Text, Data);
        interpreter->processDisplayLists(List);
    }

private:
    kvn::DisplayListServices services() {
        kvn::DisplayListServices s;
        s.hud_widening = [] { return 1.3333334f; };
        // The mask drops the top three address bits, so 0x80010040 and 0x10040 find the same tag.
        // An untagged matrix gives 0xFFFFFFFF with key and object zero. The product wraps at 32
        // bits: key 0x80000001 returns 0x80000007.
        s.interp_lookup = [this](u32 m, u32& key, u8& object) -> u32 {
            const auto t = tags.find(m & 0x1FFFFFFF);
            key = 0;
            object = 0;
            if (t == tags.end()) return 0xFFFFFFFF;
            key = t->second;
            object = 1;
            return t->second * 7;
        };
        s.interp_transform_id = [](u32 id, u32 key) { return id ^ key; };
        s.dump_out = stdout;
        return s;
    }
    void w32(u32 a, u32 v) { std::memcpy(ram.data() + a, &v, 4); }
    // RAM holds each 32-bit word in host order, so on a little-endian host the big-endian halfword
    // at a lies at a ^ 2, and a single byte at a ^ 3.
    void w16(u32 a, u16 v) { std::memcpy(ram.data() + (a ^ 2), &v, 2); }
    void cmd(u32& at, u32 w0, u32 w1) {
        w32(at, w0);
        w32(at + 4, w1);
        at += 8;
        commands++;
    }
    // Writes 16.16 fixed point, with the sixteen integer halves first and the sixteen fractions 32
    // bytes later. For example, -1.01 rounds to -66191, or 0xFFFEFD71, stored as 0xFFFE (-2) and
    // 0xFD71 (about 0.99).
    void matrix(u32 a, const float m[4][4]) {
        for (int i = 0; i < 16; i++) {
            const s32 f = static_cast<s32>(std::lround(m[i / 4][i % 4] * 65536.0));
            w16(a + 2 * i, static_cast<u16>(static_cast<u32>(f) >> 16));
            w16(a + 32 + 2 * i, static_cast<u16>(f & 0xFFFF));
        }
    }
    void build() {
        const float persp[4][4] = {{1, 0, 0, 0}, {0, 1.33f, 0, 0}, {0, 0, -1.01f, -1}, {0, 0, -2.01f, 0}};
        const float ortho[4][4] = {{1 / 160.0f, 0, 0, 0}, {0, 1 / 120.0f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        matrix(Matrices, persp);
        matrix(HudProjection, ortho);
        // Slot 0 holds the perspective matrix and stays untagged, so object k uses slot k + 1.
        // Each gets its own position and its own key.
        for (u32 k = 0; k < 300; k++) {
            const float mv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {k * 4.0f - 600, 10, -300.0f - k, 1}};
            matrix(Matrices + 64 * (k + 1), mv);
            tags[Matrices + 64 * (k + 1)] = 0x80000000 | (k + 1);
        }
        for (u32 v = 0; v < 32; v++) {
            const u32 a = Vertices + 16 * v;
            w16(a + 0, static_cast<u16>((v % 8) * 4));
            w16(a + 2, static_cast<u16>((v / 8) * 4));
            ram[(a + 12) ^ 3] = ram[(a + 13) ^ 3] = ram[(a + 14) ^ 3] = ram[(a + 15) ^ 3] = 0xFF;
        }
        u32 at = List;
        cmd(at, 0xFF10013F, 0x80200000);
        cmd(at, 0xED000000, 0x005003C0);
        cmd(at, 0xE3000A01, 0);
        cmd(at, 0xDA380007, Matrices);
        for (u32 k = 0; k < 300; k++) {
            cmd(at, 0xDA380003, 0x80000000 | (Matrices + 64 * (k + 1)));
            cmd(at, 0x01010020, Vertices);
            cmd(at, 0x06000204, 0x00060402);
            cmd(at, 0x06080A0C, 0x000E1012);
            cmd(at, 0x05141618, 0);
        }
        cmd(at, 0xDA380007, 0x80000000 | HudProjection);
        // Each pass adds two HUD pieces: the first command is one, the other three together are
        // the second. The largest coordinate is 1104 + 40 = 1144, which fits the 12-bit fields.
        for (u32 p = 0; p < 20; p++) {
            const u32 x = 40 + p * 56, y = 40;
            cmd(at, 0xF6000000 | (x + 40) << 12 | (y + 40), x << 12 | y);
            cmd(at, 0xE4000000 | (x + 40) << 12 | (y + 80), x << 12 | (y + 48));
            cmd(at, 0xE1000000, 0);
            cmd(at, 0xF1000000, 0x04000400);
        }
        while (commands < 1998) cmd(at, 0xFA000000, commands);
        // So far there are 4 + 300 * 5 + 1 + 20 * 4 = 1585 commands, and 413 fillers bring them to
        // 1998. These two closing commands make exactly 2,000; if the scene grows past 1998, the
        // total grows with it.
        cmd(at, 0xE9000000, 0);
        cmd(at, 0xDF000000, 0);
        w32(Task, 1);
        w32(Task + 0x30, 0x80000000 | List);
    }

    // Declared before the interpreter and the hook, so it outlives them. The interpreter's
    // description carries its raw data pointer, so it must not be resized after construction.
    std::vector<u8> ram;
    u32 mi = 0;
    GBIDescriptor descriptor;
    MicrocodeDatabase db;
    WorkloadQueue queue;
    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<kvn::DisplayListHook> hook;
    std::unordered_map<u32, u32> tags;
};

using Clock = std::chrono::steady_clock;

void BM_DisplayListHook(benchmark::State& state) {
    Frame f;
    for (auto _ : state) {
        f.run_hook();
        // Only the hook's run is timed here; the undo restores the frame for the next iteration
        // off the clock.
        state.PauseTiming();
        f.undo_hook();
        state.ResumeTiming();
    }
    state.counters["commands"] = f.commands;
}
BENCHMARK(BM_DisplayListHook);

void BM_InterpreterWalk(benchmark::State& state) {
    Frame f;
    for (auto _ : state) f.interpret();
    state.counters["commands"] = f.commands;
}
BENCHMARK(BM_InterpreterWalk);

// Both in each iteration, timed apart; "ratio" is the hook's time (with the
// undo that begins each call) over the interpreter's (goal: 0.5 or less).
void BM_HookOverInterpreter(benchmark::State& state) {
    Frame f;
    double hook = 0, interp = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f.run_hook();
        // Has to come before interpret(), which would otherwise walk the list as the hook left it.
        f.undo_hook();
        const auto t2 = Clock::now();
        f.interpret();
        const auto t3 = Clock::now();
        hook += std::chrono::duration<double>(t2 - t0).count();
        interp += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["ratio"] = interp > 0 ? hook / interp : 0;
}
BENCHMARK(BM_HookOverInterpreter);

} // namespace
