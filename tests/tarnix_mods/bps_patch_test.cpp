#include <gtest/gtest.h>

#include <string>

#include "bps_builder.h"
#include "test_support/mod_test_support.h"
#include "mods/bps_patch.h"

namespace {

using namespace mod_test;
using tarnix::mods::apply_bps_patch;

const Bytes source = bytes("ABCDEFGHIJKLMNOP");

TEST(BpsPatch, EveryActionIncludingAnOverlappingTargetCopy) {
    Bytes out;
    ASSERT_EQ(apply_bps_patch(source, sample_patch(), out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ABCDxyzKLMKLMKLMABBC");
}

TEST(BpsPatch, RefusedPatchesLeaveTheOutputAlone) {
    struct Case {
        const char* what;
        Bytes patch;
        Bytes source;
        std::int32_t result;
    };
    const Bytes bps1 = bytes("BPS1");
    // Ten continuation bytes carry the number past 64 bits.
    const Bytes too_long_number = {'B', 'P', 'S', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81};
    const std::vector<Case> cases = {
        {"just the magic", bps1, source, 1},
        {"other magic", bytes("BPS2\x90\x94\x80"), source, 1},
        {"source one byte short", sample_patch(), bytes("ABCDEFGHIJKLMNO"), 2},
        {"number past the end", bytes("BPS1\x10\x20"), source, 1},
        {"number past 64 bits", too_long_number, source, 1},
        {"metadata past the end", {'B', 'P', 'S', '1', 0x90, 0x84, 0xE4}, source, 1},
        {"no actions", BpsBuilder(16, 4, "").finish(), source, 0},
        {"source read past the source", BpsBuilder(16, 20).source_read(17).finish(), source, 1},
        {"target read past the patch", [] {
             BpsBuilder b(16, 20);
             b.number((19u << 2) | 1); // 20 literal bytes, of which only the trailer's 12 exist
             return b.finish();
         }(),
         source, 1},
        {"source copy below 0", BpsBuilder(16, 20).source_copy(1, -1).finish(), source, 1},
        {"source copy past the end", BpsBuilder(16, 20).source_copy(4, 13).finish(), source, 1},
        {"target copy from nothing", BpsBuilder(16, 20).target_copy(1, 0).finish(), source, 1},
        {"target copy at its own end", BpsBuilder(16, 20).target_read("a").target_copy(1, 1).finish(), source, 1},
        {"target copy past the target", BpsBuilder(16, 20).target_read("a").target_copy(20, 0).finish(), source, 1},
        {"a copy billions long", BpsBuilder(16, 20).target_read("a").target_copy(1ull << 40, 0).finish(), source, 1},
        {"target size past the cap", BpsBuilder(16, (256ull << 20) + 1).source_read(1).finish(), source, 1},
        {"target size 2^60", BpsBuilder(16, 1ull << 60).source_read(1).finish(), source, 1},
        {"data runs into the trailer", [] {
             BpsBuilder b(16, 20);
             b.target_read("abc");
             Bytes p = b.finish();
             p.pop_back(); // the literal now reaches into the 12 last bytes
             return p;
         }(),
         source, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out = bytes("untouched");
        const std::int32_t result = apply_bps_patch(c.source, c.patch, out);
        EXPECT_EQ(result, c.result);
        if (result != 0) {
            EXPECT_EQ(out, bytes("untouched"));
        }
    }
}

TEST(BpsPatch, TheTargetReadStopsAtTheTrailerAndChecksumsAreNotVerified) {
    // Exactly 12 bytes remain after the last action: valid, whatever they hold.
    Bytes out;
    ASSERT_EQ(apply_bps_patch(source, BpsBuilder(16, 3).target_read("abc").finish(), out), 0);
    EXPECT_EQ(out, bytes("abc"));
    Bytes overlap;
    ASSERT_EQ(apply_bps_patch(source, BpsBuilder(16, 5).target_read("q").target_copy(4, 0).finish(), overlap), 0);
    EXPECT_EQ(overlap, bytes("qqqqq"));
}

// A patch of a few bytes that declares the largest target gets the memory
// its actions make, not the declared size ahead of them.
TEST(BpsPatch, TheDeclaredTargetSizeIsNotCommittedAheadOfTheActions) {
    Bytes out;
    ASSERT_EQ(apply_bps_patch(source, BpsBuilder(16, 256ull << 20).target_read("abc").finish(), out), 0);
    EXPECT_EQ(out, bytes("abc"));
    EXPECT_LT(out.capacity(), 4096u);
}

// A smaller cap than the largest cartridge's is the caller's to give.
TEST(BpsPatch, TheCapIsTheCallers) {
    const Bytes patch = BpsBuilder(16, 65).target_read("a").target_copy(64, 0).finish();
    Bytes out;
    EXPECT_EQ(apply_bps_patch(source, patch, out, 64), 1);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(apply_bps_patch(source, patch, out, 65), 0);
    EXPECT_EQ(out, Bytes(65, 'a'));
}

// Target copies that overlap what they append, long and short, against the
// bytes written out one at a time here: the run `offset` bytes behind the end
// repeats.
TEST(BpsPatch, LongOverlappingTargetCopiesRepeatTheirRun) {
    struct Case {
        const char* literal;
        std::uint64_t length;
        std::int64_t offset; // from the target position 0
    };
    for (const Case& c : std::vector<Case>{
             {"q", 100000, 0}, {"abc", 1000, 0}, {"abcdefg", 4099, 2}, {"abcdefg", 3, 1}, {"0123456789", 65537, 9}}) {
        SCOPED_TRACE(std::string(c.literal) + " " + std::to_string(c.length));
        const std::string literal = c.literal;
        std::string expected = literal;
        std::size_t from = static_cast<std::size_t>(c.offset);
        for (std::uint64_t i = 0; i < c.length; i++) {
            expected.push_back(expected[from++]);
        }
        Bytes out;
        ASSERT_EQ(apply_bps_patch(
                      source,
                      BpsBuilder(16, expected.size()).target_read(literal).target_copy(c.length, c.offset).finish(),
                      out),
                  0);
        EXPECT_EQ(std::string(out.begin(), out.end()), expected);
    }
    // The target position goes on from the end of a long copy.
    Bytes out;
    ASSERT_EQ(apply_bps_patch(source,
                              BpsBuilder(16, 12).target_read("ab").target_copy(8, 0).target_copy(2, -7).finish(), out),
              0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abababababba");
}

} // namespace
