// Random and mutated display lists, with addresses inside and outside RDRAM,
// through the hook and then the interpreter: no crash, no hang, and the undo
// leaves the game's memory as it was.
#include <xxhash.h>

#include <random>

#include "hook_rig.h"

namespace kvn::test {
namespace {

// Runs 100000 generated command lists through the hook's rewrite, the interpreter and the undo.
// Even cases are random opcodes and operands, odd ones are the seed frame with flipped bits and
// swapped addresses. All cases share one rig, so each must hand its memory back in order: the
// lists live in this 16 KiB region, which is compared after every undo, and the list ends are
// written back before the next case.
constexpr u32 Region = 0x80100000, RegionEnd = 0x80104000;

// Frames of the game's shape to mutate: a HUD group, a picture band, letterbox and overlay ends.
const std::vector<CommandWords>& seed() {
    static const std::vector<CommandWords> s = {
        {0xFF10013F, 0x80200000},
        {0xED030020, 0x004D039C},
        {0xE3001201, 0x00002000},
        {0xDB060004, 0x00010000},
        {0xDA380003, 0x80130000},
        {0x01004008, 0x80120000},
        {0x05000204, 0},
        {0xF8000000, 0xFF0000FF},
        {0xDA380007, 0x802C3AE0},
        {0xF6000000 | 240 << 12 | 80, 80 << 12 | 40},
        {0xF64CC39C, 0x00030020},
        {0xF603439C, 0x0002C020},
        {0xE4000000 | 400 << 12 | 400, 100 << 12 | 100},
        {0xE1000000, 0},
        {0xF1000000, 0x04000400},
        {0xFD10013F, 0x80201400},
        {0xE6000000, 0},
        {0xF5100000, 0x07000000},
        {0xE4000000 | 0x500 << 12 | 0x38, 0x20},
        {0xE1000000, 0},
        {0xF1000000, 0x04000400},
        {0xED000020, 0x0050039C},
        {0xDE000000, 0x80100200},
        {0xD8380002, 0x40},
        {0xE9000000, 0},
        {0xDF000000, 0},
    };
    return s;
}

// Picks a base address and, one time in three, moves it by up to 63 commands (504 bytes), so it
// stays 8-byte aligned. The sum may wrap: 0xFFFFFFF8 + 8 gives 0.
u32 address(std::mt19937& rng) {
    static const u32 picks[] = {0x80100000, 0x80100200, 0x80120000, 0x80130000, 0x802C3AE0, 0x80200000,
                                0x807A0000, 0x80740000, 0x807F5040, 0x807FA000, 0x807FC000, 0x80700000,
                                0x807F2000, 0x807F4000, 0x807FFFF8, 0x80800000, 0x80900000, 0xFFFFFFF8,
                                0x00000000, 0x06000000, 0x00F00000, 0x7FFFFFF8, 0xA0100000};
    const u32 a = picks[rng() % (sizeof(picks) / sizeof(picks[0]))];
    return rng() % 3 == 0 ? a + (rng() % 64) * 8 : a;
}

TEST(HookRobustness, RandomAndMutatedListsEndCleanlyAndUndoCompletely) {
    HookRig h;
    h.rig.state->commandLimit = 4096;
    // Everywhere else the memory holds list ends, so a stray call ends at once.
    for (u32 a = 0x80004000; a < 0x80800000; a += 8) h.put(a, 0xDF000000, 0);
    // The last row moves by (3, 4, 5), so the matrix is a translation despite its name.
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {3, 4, 5, 1}};
    h.matrix(0x802C3AE0, identity);
    // Tags are keyed by physical address: 0x130000 is the matrix that the seed loads from
    // 0x80130000.
    h.game.tags[0x130000] = {0x77, 0x80000001, 1};
    h.game.tags[0x100000] = {0x5E000001, 3, 0};
    // The fixed seed lets a reported case number be replayed; adding or removing a draw changes
    // all later cases.
    std::mt19937 rng(20261215);
    constexpr int Cases = 100000;
    // Stops at 0x80700000, since the hook writes its own blocks from there up.
    const auto hash = [&] { return XXH3_64bits(h.rig.ram.data(), 0x700000); };
    for (int i = 0; i < Cases; i++) {
        const u32 n = 2 + rng() % 48;
        // Starts in the region's first 4 KiB, so even 49 commands fit. The range includes
        // 0x80100200, which the seed calls, so a list can call into itself.
        const u32 base = Region + (rng() % 512) * 8;
        List l(h, base);
        if (i % 2 == 0) {
            static const u8 ops[] = {0x01, 0x05, 0x06, 0xD8, 0xDA, 0xDB, 0xDC, 0xDE, 0xDF, 0xE3, 0xE4, 0xE5,
                                     0xE9, 0xED, 0xEF, 0xF6, 0xF8, 0xFD, 0xFF, 0x64, 0x00, 0xE7, 0xF5, 0xE1};
            for (u32 k = 0; k < n; k++) {
                u32 w0 = static_cast<u32>(ops[rng() % sizeof(ops)]) << 24 | (rng() & 0xFFFFFF);
                if (rng() % 4 == 0) w0 &= 0xFF00FFFF; // calls rather than branches
                const u32 w1 = rng() % 2 == 0 ? address(rng) : static_cast<u32>(rng());
                l.add(w0, w1);
            }
        } else {
            const auto& s = seed();
            for (u32 k = 0; k < n; k++) {
                // Past 26 commands the seed starts over; a shorter list is ended by the 0xDF
                // filling behind it.
                CommandWords c = s[k % s.size()];
                if (rng() % 8 == 0) c.w0 ^= 1u << (rng() % 32);
                if (rng() % 8 == 0) c.w1 ^= 1u << (rng() % 32);
                if (rng() % 16 == 0) c.w1 = address(rng);
                l.add(c.w0, c.w1);
            }
        }
        h.task(rng() % 16 == 0 ? address(rng) : base);
        h.game.widening = (rng() % 3 == 0) ? 1.0f : (rng() % 2 ? 1.3333334f : 2.0f);
        h.game.texture_sharp = rng() % 2;
        h.game.hud_sharp = rng() % 2;
        h.game.reticle = rng() % 2 ? reticle_key(0, 10, 20) : 0;
        h.game.history = {{10, 20}, {160, -100}, {-150, 100}};
        h.game.overlay = rng() % 4 == 0 ? address(rng) : 0;
        // An age of zero keeps the overlay fresh enough to be drawn.
        h.game.overlay_stamp = h.game.now;

        const std::vector<u8> before = h.snapshot(Region, RegionEnd);
        const CommandWords task_before = h.command(Task + 0x30);
        const bool whole = i % 1000 == 0;
        const u64 hash_before = whole ? hash() : 0;
        h.hook->run(h.rig.ram.data(), Task);
        h.rig.interpreter->beginTask(Prismo::test::TextAddress, Prismo::test::DataAddress);
        // Reads the start back from the task, because the hook may have replaced it. The mask
        // keeps it aligned and within 8 MiB: 0x900000 becomes 0x100000.
        h.rig.run(HookRig::phys(h.r32(Task + 0x30)) & 0x7FFFF8);
        if (i % 256 == 0) h.rig.state->fullSync();
        h.hook->undo(h.rig.ram.data());
        // Stops at the first failure, as damaged memory would carry over into later cases.
        ASSERT_EQ(h.snapshot(Region, RegionEnd), before) << "case " << i;
        ASSERT_EQ(h.command(Task + 0x30), task_before) << "case " << i;
        if (whole) {
            ASSERT_EQ(hash(), hash_before) << "case " << i;
        }
        // The next case starts from list ends again.
        for (u32 k = 0; k < n; k++) h.put(base + 8 * k, 0xDF000000, 0);
    }
}

} // namespace
} // namespace kvn::test
