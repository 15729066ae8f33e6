// Loads and stores, emitted live: byte order, unaligned forms, addresses and
// relocated ones.

#include "emit/live_fixture.h"

namespace {

using namespace hexfold_test::live;

TEST_F(LiveGeneratorTest, MemoryIsWordsInHostOrder) {
    ctx_.r4 = tarnix::guest_address(kData);
    ctx_.r5 = 0x11223344;
    ctx_.r6 = 0x0102030405060708;
    ASSERT_TRUE(run({sw(a1, 0, a0), lbu(v0, 0, a0), lbu(v1, 3, a0), lh(t0, 2, a0), sb(a1, 5, a0), sd(a2, 8, a0),
                     lw(t1, 8, a0), ld(t2, 8, a0), jr(ra), nop}));
    EXPECT_EQ(host_word(kData), 0x11223344u);
    EXPECT_EQ(ctx_.r2, 0x11u); // the byte at A is the word's most significant
    EXPECT_EQ(ctx_.r3, 0x44u);
    EXPECT_EQ(ctx_.r8, 0x3344u);
    EXPECT_EQ(host_word(kData + 4), 0x00440000u); // byte 5 is the second of its word
    EXPECT_EQ(host_word(kData + 8), 0x01020304u); // high half first
    EXPECT_EQ(host_word(kData + 12), 0x05060708u);
    EXPECT_EQ(ctx_.r9, 0x01020304u);
    EXPECT_EQ(ctx_.r10, 0x0102030405060708ull);
}

TEST_F(LiveGeneratorTest, UnalignedLoadsAndStores) {
    auto op = [](std::uint32_t opcode, std::uint32_t rt, std::int32_t offset) {
        return i_type(opcode, a0, rt, offset);
    };
    const std::uint32_t lwl = 0x22, lwr = 0x26, ldl = 0x1A, ldr = 0x1B, swl = 0x2A, swr = 0x2E, sdl = 0x2C, sdr = 0x2D;
    ctx_.r4 = tarnix::guest_address(kData);
    // Big-endian bytes 00 11 22 ... BB from kData.
    for (auto [offset, word] : {std::pair{0u, 0x00112233u}, {4u, 0x44556677u}, {8u, 0x8899AABBu}}) {
        std::memcpy(tarnix::host_address(rdram(), tarnix::guest_address(kData + offset)), &word, 4);
    }
    ctx_.r8 = 0xDEADBEEF;
    ctx_.r9 = 0x0102030405060708;
    ASSERT_TRUE(run({op(lwl, v0, 1), op(lwr, v0, 4),  // bytes 1..4
                     op(lwl, v1, 7), op(lwr, v1, 10), // bytes 7..10
                     op(lwl, t2, 8), op(lwr, t2, 11), // aligned, negative
                     op(ldl, a1, 1), op(ldr, a1, 8),  // bytes 1..8
                     op(swl, t0, 0x21), op(swr, t0, 0x24), op(sdl, t1, 0x31), op(sdr, t1, 0x38), jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, 0x11223344u);
    EXPECT_EQ(ctx_.r3, 0x778899AAu);
    EXPECT_EQ(ctx_.r10, 0xFFFFFFFF8899AABBull);
    EXPECT_EQ(ctx_.r5, 0x1122334455667788ull);
    EXPECT_EQ(host_word(kData + 0x20), 0x00DEADBEu);
    EXPECT_EQ(host_word(kData + 0x24), 0xEF000000u);
    EXPECT_EQ(host_word(kData + 0x30), 0x00010203u);
    EXPECT_EQ(host_word(kData + 0x34), 0x04050607u);
    EXPECT_EQ(host_word(kData + 0x38), 0x08000000u);
}

TEST_F(LiveGeneratorTest, AddressesUseTheLow32BitsSignExtended) {
    // Garbage above bit 31 of the base: the console forms 32-bit addresses.
    ctx_.r4 = 0x1234567800000000ull | kData;
    ctx_.r5 = 0xCAFEF00D;
    ASSERT_TRUE(run({sw(a1, 4, a0), lw(v0, 4, a0), jr(ra), nop}));
    EXPECT_EQ(host_word(kData + 4), 0xCAFEF00Du);
    EXPECT_EQ(ctx_.r2, 0xFFFFFFFFCAFEF00Dull);
}

TEST_F(LiveGeneratorTest, StoresTakeAForwardedBaseOrValue) {
    ctx_.r4 = tarnix::guest_address(kData);
    ctx_.r5 = 0x55;
    // addiu a0,a0,8; sw a0,4(a0); addiu a1,a1,1; sw a1,-8(a0); addiu t0,a0,0x10; sb t0,1(t0)
    ASSERT_TRUE(run({addiu(a0, a0, 8), sw(a0, 4, a0), addiu(a1, a1, 1), sw(a1, -8, a0), addiu(t0, a0, 0x10),
                     sb(t0, 1, t0), jr(ra), nop}));
    EXPECT_EQ(host_word(kData + 12), kData + 8);
    EXPECT_EQ(host_word(kData), 0x56u);
    EXPECT_EQ(host_word(kData + 0x18), (kData + 0x18) << 16 & 0x00FF0000u); // byte 1 of the word
}

TEST_F(LiveGeneratorTest, RelocatedAddressesAreReadFromTheSectionTableEachRun) {
    // lui a0,%hi(sym); addiu a0,a0,%lo(sym); lui t0,%hi(var); sw a1,%lo(var)(t0); lw v1,%lo(var)(t0)
    LiveModule module;
    std::size_t f = module.add({lui(a0, 0), addiu(a0, a0, 0), lui(t0, 0), sw(a1, 0, t0), lw(v1, 0, t0), jr(ra), nop});
    module.relocate(f, 0, kRelocHi16, 0x8010);
    module.relocate(f, 1, kRelocLo16, 0x8010);
    module.relocate(f, 2, kRelocHi16, 0x20);
    module.relocate(f, 3, kRelocLo16, 0x20);
    module.relocate(f, 4, kRelocLo16, 0x20);
    std::uint32_t sections[1] = {0x80100000};
    module.inputs.local_section_addresses = sections;
    module.inputs.local_section_count = 1;
    ASSERT_TRUE(module.build());
    ctx_.r5 = 0xABCD;
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r4, tarnix::guest_address(0x80108010)); // a low half with its top bit set
    EXPECT_EQ(host_word(0x80100020), 0xABCDu);
    EXPECT_EQ(ctx_.r3, 0xABCDu);

    // The section moved after translation: the same code follows it.
    sections[0] = 0x80300000;
    ctx_.r5 = 0x1234;
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r4, tarnix::guest_address(0x80308010));
    EXPECT_EQ(host_word(0x80300020), 0x1234u);
}

TEST_F(LiveGeneratorTest, SectionTableIndicesAreCheckedWhenTheModuleIsMade) {
    // lui a0,%hi(sym); addiu a0,a0,%lo(sym): the code would read entry `section`
    // of the table each time it runs.
    struct Case {
        const char* what;
        std::uint16_t section;
        bool reference;
        std::size_t local_count;
        std::size_t reference_count;
        bool made;
    } cases[] = {
        {"own section 0 of a table of one", 0, false, 1, 0, true},
        {"own section 0 of an empty table", 0, false, 0, 8, false},
        {"base section 3 of a table of four", 3, true, 1, 4, true},
        {"base section 4 of a table of four", 4, true, 1, 4, false},
        {"an import's index as a section", kSectionImport, true, 1, 4, false},
        {"an event's index as a section", kSectionEvent, true, 1, 4, false},
    };
    std::uint32_t local[1] = {0x80100000};
    std::uint32_t reference[4] = {0x80200000, 0x80210000, 0x80220000, 0x80230000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LiveModule module;
        module.all_sections_relocatable = true;
        std::size_t f = module.add({lui(a0, 0), addiu(a0, a0, 0), jr(ra), nop});
        module.relocate_to(f, 0, kRelocHi16, c.section, 0x10, c.reference);
        module.relocate_to(f, 1, kRelocLo16, c.section, 0x10, c.reference);
        module.inputs.local_section_addresses = local;
        module.inputs.local_section_count = c.local_count;
        module.inputs.reference_section_addresses = reference;
        module.inputs.reference_section_count = c.reference_count;
        ASSERT_EQ(module.build(), c.made);
        if (!c.made) continue;
        module.run(f, ctx_, rdram());
        const std::uint32_t base = c.reference ? reference[c.section] : local[c.section];
        EXPECT_EQ(ctx_.r4, tarnix::guest_address(base + 0x10));
    }
}

} // namespace
