/*
 * Checks that write_vdf gives back exactly the bytes parse_vdf read, and that damaged input is
 * refused. VdfBuilder assembles the bytes, parse_vdf turns them into a VdfNode tree while moving a
 * cursor, and write_vdf puts the tree's bytes in a buffer for comparison. The cursor starts at
 * zero and, after a successful read, tells how many bytes belonged to the root. foreign_list feeds
 * the round trip, the trailing-bytes test and the seeded damage loop.
 */
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kvn/steam/vdf.h"
#include "steam_fixture.h"

using kvn::steam::parse_vdf;
using kvn::steam::VdfNode;
using kvn::steam::write_vdf;
using steam_test::Bytes;
using steam_test::VdfBuilder;

namespace {

// Another program's list: every accepted type, repeated keys, bytes that are
// not UTF-8, and a trailing byte after the root's end.
Bytes foreign_list() {
    VdfBuilder b;
    b.map("shortcuts");
    b.map("0").i32("appid", 0x8123ABCDu).str("AppName", "Other \xff game").str("Exe", "\"/opt/other\"");
    b.fixed(0x03, "f", 4, 0x10).fixed(0x04, "p", 4, 0x20).fixed(0x06, "c", 4, 0x30);
    b.fixed(0x07, "u64", 8, 0x40).fixed(0x0A, "i64", 8, 0x50);
    b.map("tags").str("0", "fav").str("0", "fav again").end();
    b.end();
    b.map("1").str("exe", "\"/opt/third\"").map("").end().end();
    b.end();
    b.str("shortcuts", "a second top-level node of the same key");
    // The root has no opening byte, yet it needs its own end(): the one above closed the
    // "shortcuts" map.
    b.end();
    return b.bytes;
}

} // namespace

TEST(Vdf, ReadsAndWritesBackByteForByte) {
    const Bytes file = foreign_list();
    VdfNode root;
    std::size_t cursor = 0;
    ASSERT_TRUE(parse_vdf(file, cursor, root));
    EXPECT_EQ(cursor, file.size());

    // Both top-level nodes are keyed "shortcuts", so a count of 2 shows that the repeat was not
    // merged.
    ASSERT_EQ(root.children.size(), 2u);
    const VdfNode& entry = root.children[0].children.at(0);
    EXPECT_EQ(entry.key, "0");
    EXPECT_EQ(entry.children.at(1).text, "Other \xff game");
    // Numbers stay as raw little-endian bytes: 0x8123ABCD is stored CD AB 23 81, so index 0 holds
    // 0xCD and index 3 holds 0x81.
    EXPECT_EQ(entry.children.at(0).number[0], 0xCD);
    EXPECT_EQ(entry.children.at(0).number[3], 0x81);
    EXPECT_EQ(entry.children.at(6).type, 0x07);
    EXPECT_EQ(entry.children.at(6).number[7], 0x47);

    Bytes out;
    write_vdf(out, root);
    EXPECT_EQ(out, file);
}

TEST(Vdf, BytesAfterTheRootAreNotKept) {
    Bytes file = foreign_list();
    const Bytes original = file;
    // These bytes begin like a string node, key "x" with an empty value, but they lie past the
    // root's 0x08, so the output must not contain them.
    file.insert(file.end(), {0x01, 'x', 0x00, 0x00, 0xFF});
    VdfNode root;
    std::size_t cursor = 0;
    ASSERT_TRUE(parse_vdf(file, cursor, root));
    Bytes out;
    write_vdf(out, root);
    EXPECT_EQ(out, original);
}

TEST(Vdf, RefusesDamagedLists) {
    const Bytes good = VdfBuilder{}.map("shortcuts").map("0").str("Exe", "x").i32("n", 1).end().end().end().bytes;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The cut int32 has two of its four bytes, the 8-byte value seven. The zero run reads as maps
    // with empty keys, two bytes a level, so its 1,048,576 bytes would nest 524,288 deep.
    const Case cases[] = {
        {"empty", {}},
        {"cut short, no closing 0x08", Bytes(good.begin(), good.end() - 1)},
        {"cut inside an int32", VdfBuilder{}.map("a").byte(0x02).z("n").byte(1).byte(2).bytes},
        {"cut inside an 8-byte value", VdfBuilder{}.byte(0x07).z("n").raw("1234567").bytes},
        {"type 0x05", VdfBuilder{}.byte(0x05).z("k").z("v").end().bytes},
        {"type 0x09", VdfBuilder{}.byte(0x09).z("k").end().bytes},
        {"type 0xFF", VdfBuilder{}.byte(0xFF).z("k").end().bytes},
        {"last string without its 0x00", VdfBuilder{}.byte(0x01).z("k").raw("value").bytes},
        {"key without its 0x00", VdfBuilder{}.byte(0x01).raw("key").bytes},
        {"a run of zero bytes", Bytes(1 << 20, 0)},
    };
    for (const Case& c : cases) {
        VdfNode root;
        std::size_t cursor = 0;
        EXPECT_FALSE(parse_vdf(c.bytes, cursor, root)) << c.what;
    }
}

// Nested maps read to a depth well above the program's own three; deeper
// input is refused, not followed down the stack.
TEST(Vdf, NestingIsBounded) {
    auto nested = [](int levels) {
        VdfBuilder b;
        for (int i = 0; i < levels; ++i) b.map("m");
        b.str("leaf", "v");
        // One end() more than there are maps, since the root needs closing too: 3 levels take 4.
        for (int i = 0; i <= levels; ++i) b.end();
        return b.bytes;
    };
    // The limit is inclusive: vdf_max_depth nested maps still read, and one more, below, is
    // refused.
    for (int levels : {3, kvn::steam::vdf_max_depth}) {
        const Bytes file = nested(levels);
        VdfNode root;
        std::size_t cursor = 0;
        ASSERT_TRUE(parse_vdf(file, cursor, root)) << levels;
        Bytes out;
        write_vdf(out, root);
        EXPECT_EQ(out, file);
    }
    for (int levels : {kvn::steam::vdf_max_depth + 1, 100000}) {
        VdfNode root;
        std::size_t cursor = 0;
        EXPECT_FALSE(parse_vdf(nested(levels), cursor, root)) << levels;
    }
}

// Seeded damage of a real-shaped list: whatever the bytes, reading ends
// without a fault, and a list that reads is written back as exactly the bytes
// that were read. KVN_VDF_FUZZ_ITERATIONS makes the hunt longer.
TEST(Vdf, SurvivesDamagedFiles) {
    long iterations = 100000;
    // Text that isn't a number gives 0 from atol; the loop is then skipped and the last check
    // fails, as 0 is not above 0.
    if (const char* text = std::getenv("KVN_VDF_FUZZ_ITERATIONS")) iterations = std::atol(text);
    const Bytes base = foreign_list();
    // The fixed seed repeats the same edits on each run, so a failure's iteration number
    // identifies its input.
    std::mt19937 rng(27);
    long parsed = 0;
    Bytes file;
    Bytes out;
    for (long i = 0; i < iterations; ++i) {
        file.assign(base.begin(), base.end());
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // An empty file would make this a modulo by zero. Otherwise the position is below the
            // size, so the resize case drops at least one byte and can leave nothing for later
            // edits.
            const std::size_t at = file.empty() ? 0 : rng() % file.size();
            switch (rng() % 5) {
            case 0:
                if (!file.empty()) file[at] = static_cast<std::uint8_t>(rng());
                break;
            case 1:
                if (!file.empty()) file[at] = static_cast<std::uint8_t>(rng() % 12); // a type byte
                break;
            case 2: file.resize(at); break;
            case 3: file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), rng() % 200, 0x00); break;
            default:
                if (!file.empty()) file.erase(file.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            }
        }
        VdfNode root;
        std::size_t cursor = 0;
        if (!parse_vdf(file, cursor, root)) continue;
        ++parsed;
        // Must come before the comparison, where std::equal reads cursor bytes from the file. The
        // cursor may stop early, for instance where damage put a 0x08 that ends the root.
        ASSERT_LE(cursor, file.size());
        out.clear();
        write_vdf(out, root);
        ASSERT_TRUE(out.size() == cursor && std::equal(out.begin(), out.end(), file.begin())) << "iteration " << i;
    }
    // Some damage leaves a readable list; the write-back check must have run.
    EXPECT_GT(parsed, iterations / 100);
}
