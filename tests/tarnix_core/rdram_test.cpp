/*
 * Checks how guest addresses and values of different widths land in the host's copy of console
 * memory. All the tests share the mapping returned by fixture::rdram(), so they write what they
 * are going to read, mostly at separate offsets. Values go in through one accessor width and come
 * out through another, which exposes a wrong byte order that a same-width round trip would hide.
 * The death test covers addresses on either side of the valid segment.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "fixture/fixture_game.h"
#include "tarnix/rdram.h"

namespace {

using tarnix::guest_address;

TEST(Rdram, GuestAddressMapsIntoTheFirst512MiB) {
    std::uint8_t* base = fixture::rdram();
    struct Case {
        std::uint32_t guest;
        std::uint64_t host_offset;
    };
    // The offset is the guest address minus 0x80000000, so 0x807FFFFC gives 0x7FFFFC; the cases
    // include both ends of the segment.
    for (Case c :
         {Case{0x80000000, 0}, Case{0x80000004, 4}, Case{0x807FFFFC, 0x7FFFFC}, Case{0x9FFFFFFF, 0x1FFFFFFF}}) {
        SCOPED_TRACE(c.guest);
        EXPECT_EQ(tarnix::host_address(base, guest_address(c.guest)), base + c.host_offset);
    }
    // The last byte of the cached segment is mapped and writable.
    *tarnix::host_address(base, guest_address(0x9FFFFFFF)) = 0x5A;
    EXPECT_EQ(base[0x1FFFFFFF], 0x5A);
}

// Guest memory is big-endian within a word: the byte at +0 is the top byte of the word value and
// the byte at +3 the lowest.
TEST(Rdram, SwizzleRulesPlaceBytesAndHalvesInHostWords) {
    std::uint8_t* rdram = fixture::rdram();
    struct Case {
        const char* what;
        void (*store)(std::uint8_t*);
        std::uint32_t expected_word; // the host word at 0x80000000 afterwards
    };
    const std::array cases = {
        Case{"byte at +0", [](std::uint8_t* r) { tarnix::write_u8(r, guest_address(0x80000000), 0xAB); }, 0xAB000000},
        Case{"byte at +1", [](std::uint8_t* r) { tarnix::write_u8(r, guest_address(0x80000001), 0xAB); }, 0x00AB0000},
        Case{"byte at +3", [](std::uint8_t* r) { tarnix::write_u8(r, guest_address(0x80000003), 0xAB); }, 0x000000AB},
        Case{"half at +0", [](std::uint8_t* r) { tarnix::write_u16(r, guest_address(0x80000000), 0xBEEF); },
             0xBEEF0000},
        Case{"half at +2", [](std::uint8_t* r) { tarnix::write_u16(r, guest_address(0x80000002), 0xBEEF); },
             0x0000BEEF},
        Case{"word", [](std::uint8_t* r) { tarnix::write_u32(r, guest_address(0x80000000), 0x12345678); }, 0x12345678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the word first keeps bytes of the previous case out of the comparison, as
        // narrow stores replace only part of it.
        tarnix::write_u32(rdram, guest_address(0x80000000), 0);
        c.store(rdram);
        EXPECT_EQ(tarnix::read_u32(rdram, guest_address(0x80000000)), c.expected_word);
    }
}

TEST(Rdram, ReadsSeeTheSameLayoutAsWrites) {
    std::uint8_t* rdram = fixture::rdram();
    // The four bytes in guest order are 80 FF 7F 01; the high bits set in the first two tell sign
    // extension from zero extension.
    tarnix::write_u32(rdram, guest_address(0x80000010), 0x80FF7F01);
    EXPECT_EQ(tarnix::read_u8(rdram, guest_address(0x80000010)), 0x80);
    EXPECT_EQ(tarnix::read_s8(rdram, guest_address(0x80000010)), -128);
    EXPECT_EQ(tarnix::read_u8(rdram, guest_address(0x80000013)), 0x01);
    EXPECT_EQ(tarnix::read_u16(rdram, guest_address(0x80000010)), 0x80FF);
    EXPECT_EQ(tarnix::read_s16(rdram, guest_address(0x80000010)), static_cast<std::int16_t>(0x80FF));
    EXPECT_EQ(tarnix::read_u16(rdram, guest_address(0x80000012)), 0x7F01);

    tarnix::write_u64(rdram, guest_address(0x80000018), 0x0123456789ABCDEFull);
    // The high word of a 64-bit value sits at the lower guest address.
    EXPECT_EQ(tarnix::read_u32(rdram, guest_address(0x80000018)), 0x01234567u);
    EXPECT_EQ(tarnix::read_u32(rdram, guest_address(0x8000001C)), 0x89ABCDEFu);
    EXPECT_EQ(tarnix::read_u64(rdram, guest_address(0x80000018)), 0x0123456789ABCDEFull);
}

TEST(Rdram, ByteCopiesApplyTheSwizzle) {
    std::uint8_t* rdram = fixture::rdram();
    const std::array<std::uint8_t, 6> bytes = {1, 2, 3, 4, 5, 6};
    // Start off word alignment so both ends are partial words.
    tarnix::copy_to_rdram(rdram, guest_address(0x80000101), bytes);
    // The byte at 0x80000100 precedes the copy and may hold anything, so the mask drops it;
    // 0x80000107 below is dropped likewise.
    EXPECT_EQ(tarnix::read_u32(rdram, guest_address(0x80000100)) & 0x00FFFFFF, 0x00010203u);
    EXPECT_EQ(tarnix::read_u32(rdram, guest_address(0x80000104)) & 0xFFFFFF00, 0x04050600u);
    std::array<std::uint8_t, 6> back{};
    tarnix::copy_from_rdram(rdram, guest_address(0x80000101), back);
    // The round trip alone would also pass if both copies ignored the swizzle, hence the word
    // checks before it.
    EXPECT_EQ(back, bytes);
}

TEST(RdramDeathTest, AddressesOutsideTheCachedSegmentFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::uint8_t* rdram = fixture::rdram();
    // 0xA0000000 is the first address past the segment and 0x7FFFFFFC the last word before it.
    for (std::uint32_t guest : {0xA0000000u, 0x00000000u, 0x7FFFFFFCu, 0xFFFFFFFCu}) {
        SCOPED_TRACE(guest);
        EXPECT_DEATH(
            {
                volatile std::uint32_t v = tarnix::read_u32(rdram, guest_address(guest));
                (void)v;
            },
            "");
    }
}

} // namespace
