// The draw-call records the frame renderer reads: the shader-description key
// and the walk over a workload's draw calls.
#include <cstring>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "prismo/records/draw_call.h"
#include "prismo/records/workload.h"

namespace Prismo::test {
namespace {

// The words all differ, so exchanging any two of them gives a different description. Flags ends in
// 0xB and has its top bit set, while bit 29 is clear.
ShaderDescription sampleDescription() {
    return ShaderDescription{0xFC121824u, 0xFF33FFFFu, 0x00552078u, 0x00080CF0u, 0x8000000Bu};
}

// Pins the key to an exact value: XXH3 over 20 bytes, the five words in the order ccL, ccH, omL,
// omH, flags, in the machine's own byte order. The free function, the functor and the std::hash
// specialisation must all agree on it.
TEST(PrismoShaderDescriptionHash, IsXXH3OfTheFiveWordsInOrder) {
    const ShaderDescription d = sampleDescription();
    const u32 words[5] = {d.ccL, d.ccH, d.omL, d.omH, d.flags};
    // Five words of four bytes each. Building the buffer from named fields keeps the expected
    // value independent of how the struct lays them out.
    u8 bytes[20];
    std::memcpy(bytes, words, sizeof(bytes));
    EXPECT_EQ(hashShaderDescription(d), XXH3_64bits(bytes, sizeof(bytes)));
    EXPECT_EQ(ShaderDescriptionHash{}(d), static_cast<std::size_t>(XXH3_64bits(bytes, sizeof(bytes))));
    EXPECT_EQ(std::hash<ShaderDescription>{}(d), ShaderDescriptionHash{}(d));
}

TEST(PrismoShaderDescriptionHash, EqualDescriptionsHashEqualAndEachFieldCounts) {
    const ShaderDescription a = sampleDescription();
    // Filling b field by field gives an equal value that is not simply a copy of a. The assertion
    // stops the test if they differ, since comparing the hashes would then mean nothing.
    ShaderDescription b;
    b.ccL = a.ccL;
    b.ccH = a.ccH;
    b.omL = a.omL;
    b.omH = a.omH;
    b.flags = a.flags;
    ASSERT_EQ(a, b);
    EXPECT_EQ(ShaderDescriptionHash{}(a), ShaderDescriptionHash{}(b));

    u32 ShaderDescription::*const fields[] = {&ShaderDescription::ccL, &ShaderDescription::ccH, &ShaderDescription::omL,
                                              &ShaderDescription::omH, &ShaderDescription::flags};
    for (u32 ShaderDescription::*field : fields) {
        // Low, middle and top bits are tried in each of the five fields, fifteen changes in all. A
        // hash that dropped a field or kept only the low 16 bits of a word would fail.
        for (u32 bit : {0u, 17u, 31u}) {
            ShaderDescription changed = a;
            // The copy is taken afresh each round and XOR flips the bit whatever its value, so
            // exactly one bit differs from a.
            changed.*field ^= 1u << bit;
            EXPECT_NE(ShaderDescriptionHash{}(changed), ShaderDescriptionHash{}(a)) << "bit " << bit;
        }
    }
    // Swapped words are a different key, not the same bytes in another order.
    ShaderDescription swapped = a;
    std::swap(swapped.ccL, swapped.ccH);
    EXPECT_NE(ShaderDescriptionHash{}(swapped), ShaderDescriptionHash{}(a));
}

TEST(PrismoShaderDescriptionHash, KeysAnUnorderedSetByValue) {
    std::unordered_set<ShaderDescription, ShaderDescriptionHash> cache;
    ShaderDescription d = sampleDescription();
    cache.insert(d);
    cache.insert(sampleDescription());
    // The second insert above was a duplicate and left one entry. This flip turns flags from
    // 0x8000000B into 0xA000000B, a new key, which makes two.
    d.flags ^= 1u << 29;
    cache.insert(d);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.count(sampleDescription()), 1u);
}

// Two pairs: the first with projections of 2, 0 and 1 draw calls, the second
// with one of 3. Each call's callIndex names its place as 100 x pair + 10 x
// projection + call.
Workload twoPairs() {
    Workload w;
    // The second row's trailing zeros are never read, because that pair has only one projection.
    const u32 counts[2][3] = {{2, 0, 1}, {3, 0, 0}};
    const u32 projections[2] = {3, 1};
    for (u32 i = 0; i < 2; i++) {
        w.addFramebufferPair(0x100000 + 0x40000 * i, 0, 2, 320, 0x200000);
        // Taken inside the loop because adding a pair changes which one is current. Projections
        // and calls then go to that pair, each call landing in the projection added just before
        // it.
        FramebufferPair& pair = w.currentFramebufferPair();
        for (u32 j = 0; j < projections[i]; j++) {
            pair.addProjection(j, ProjectionType::Rectangles);
            for (u32 k = 0; k < counts[i][j]; k++) {
                DrawCall call;
                call.callIndex = static_cast<s32>(100 * i + 10 * j + k);
                pair.addDrawCall(call);
            }
        }
    }
    return w;
}

TEST(PrismoDrawCallWalk, VisitsEveryRecordedCallInOrderWithItsLocation) {
    Workload w = twoPairs();
    // Records past the counts are stale from an earlier frame and are not visited.
    w.fbPairs[0].projections[0].drawCalls.resize(8);
    // Index 5 lies past this projection's two recorded calls. A walk bounded by the vector's size
    // instead of the count would put 999 into seen.
    w.fbPairs[0].projections[0].drawCalls[5].callIndex = 999;
    std::vector<s32> seen;
    std::vector<u32> places;
    forEachDrawCall(w, [&](FramebufferPair& pair, Projection& projection, DrawCall& call, const DrawCallLocation& at) {
        seen.push_back(call.callIndex);
        // Rebuilds the callIndex formula from the location alone, so the order of the calls and
        // the reported indices are checked separately. The address comparisons show that the
        // callback receives the workload's own objects, not copies.
        places.push_back(100 * at.pair + 10 * at.projection + at.drawCall);
        EXPECT_EQ(&pair, &w.fbPairs[at.pair]);
        EXPECT_EQ(&projection, &w.fbPairs[at.pair].projections[at.projection]);
    });
    // Nothing appears between 1 and 20 because projection 1 of the first pair is empty and yields
    // no callback.
    EXPECT_EQ(seen, (std::vector<s32>{0, 1, 20, 100, 101, 102}));
    EXPECT_EQ(places, (std::vector<u32>{0, 1, 20, 100, 101, 102}));
}

// Covers the shorter callback forms: without a location for a whole const workload, and without
// the pair argument when a single pair is walked. Walking pair 1 alone must give just its own
// calls, 100 to 102.
TEST(PrismoDrawCallWalk, ConstWorkloadsAndSinglePairsWalkTheSameCalls) {
    const Workload w = twoPairs();
    std::vector<s32> all;
    forEachDrawCall(
        w, [&](const FramebufferPair&, const Projection&, const DrawCall& call) { all.push_back(call.callIndex); });
    EXPECT_EQ(all, (std::vector<s32>{0, 1, 20, 100, 101, 102}));
    std::vector<s32> second;
    forEachDrawCall(w.fbPairs[1], [&](const Projection&, const DrawCall& call) { second.push_back(call.callIndex); });
    EXPECT_EQ(second, (std::vector<s32>{100, 101, 102}));
}

} // namespace
} // namespace Prismo::test
