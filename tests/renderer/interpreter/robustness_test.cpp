// Random and mutated display lists and RDP buffers end without a crash or a hang.
#include <gtest/gtest.h>

#include <random>

#include "fuzz_driver.h"

namespace Prismo::fuzz {
namespace {

// A valid F3DEX2-style frame to mutate: images, matrices, vertices, triangles, loads, rectangles.
std::vector<u32> seedList() {
    return {0xDB060004, 0x00030000, 0xFF10013F, 0x00100000, 0xFE000000, 0x00120000, 0xDC080008, 0x03000100,
            0xDA380007, 0x03000000, 0xDA380003, 0x03000040, 0xD9000000, 0x00220405, 0xD7000002, 0x80008000,
            0x01004008, 0x03001000, 0x05020406, 0x00000000, 0x06000204, 0x00020406, 0xFD100000, 0x03002000,
            0xF5100000, 0x07000000, 0xF4000000, 0x0707C07C, 0xF5100800, 0x00000000, 0xF2000000, 0x0007C07C,
            0xE4100100, 0x00000000, 0xE1000000, 0x00000000, 0xF1000000, 0x04000400, 0xFC121824, 0xFF33FFFF,
            0xEF000000, 0x00000000, 0xF6100100, 0x00000000, 0xE3001801, 0x00300000, 0xDF000000, 0x00000000};
}

TEST(PrismoRobustness, RandomAndMutatedListsEndCleanly) {
    Machine machine;
    std::mt19937 rng(20261215);
    const std::vector<u32> seed = seedList();
    std::vector<u8> input;
    constexpr int Cases = 100000;
    for (int i = 0; i < Cases; i++) {
        const size_t words = 2 + rng() % 96;
        input.assign(4 + words * 4, 0);
        for (int k = 0; k < 4; k++) input[k] = static_cast<u8>(rng());
        if (i % 2 == 0) {
            // Random words, with opcodes biased to the interesting ranges.
            for (size_t w = 0; w < words; w++) {
                u32 v = rng();
                if (w % 2 == 0 && rng() % 4 != 0) v = (v & 0x00FFFFFF) | ((0xC0 + rng() % 64) << 24);
                if (w % 2 == 0 && rng() % 5 == 0) v = (v & 0x00FFFFFF) | ((rng() % 16) << 24);
                std::memcpy(input.data() + 4 + 4 * w, &v, 4);
            }
        } else {
            // The seed with a few words replaced or bits flipped.
            for (size_t w = 0; w < words; w++) {
                u32 v = seed[w % seed.size()];
                if (rng() % 8 == 0) v ^= 1u << (rng() % 32);
                if (rng() % 16 == 0) v = rng();
                std::memcpy(input.data() + 4 + 4 * w, &v, 4);
            }
        }
        machine.run(input.data(), input.size());
    }
    machine.state->fullSync();
    EXPECT_EQ(machine.runs, static_cast<u64>(Cases));
}

} // namespace
} // namespace Prismo::fuzz
