/*
 * Tests how sections of game code are mapped to and removed from guest addresses, and how
 * functions are then found. Loading takes a ROM range, a RAM address and a size, and maps the
 * functions of the sections that lie wholly inside the range; unloading goes by RAM range.
 * Sections, patches and exports are registered in state shared by the process, so the fixture
 * initialises again before each test and tests that register patches withdraw them. The death
 * tests cover the cases that end the process: a partial unload and a failed lookup.
 */
#include <gtest/gtest.h>

#include "death_helpers.h"
#include "fixture/fixture_game.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace {

namespace ov = tarnix::overlays;
using namespace fixture;

// Calls the function loaded at `address` and returns its v0.
std::uint32_t call(std::uint32_t address) {
    // The context is all zeros, without arguments or a stack pointer, so this suits only functions
    // that need neither. The address must be loaded, since a failed lookup ends the process.
    tarnix::RegisterContext ctx{};
    tarnix::get_function(static_cast<std::int32_t>(address))(fixture::rdram(), &ctx);
    return static_cast<std::uint32_t>(ctx.r2);
}

// Uses the lookup that returns null on a miss, so absence can be tested without ending the
// process.
bool is_loaded(std::uint32_t address) {
    return ov::find_loaded_function(static_cast<std::int32_t>(address)) != nullptr;
}

class Overlays : public testing::Test {
protected:
    // Puts the function table back to its starting state, without sections loaded by an earlier
    // test.
    void SetUp() override { register_and_init(); }
};

TEST_F(Overlays, SectionsAreNumberedByTheirGeneratedIndexWhateverTheTableOrder) {
    // The fixture lists stage B first (index 0), then boot (1), second (2) and
    // stage A (3); init sorts the table by ROM address. Every query speaks of
    // a section by its generated index, the slot in the address table.
    const auto& rom_map = ov::get_section_rom_map();
    EXPECT_EQ(rom_map.at(rom::stage_b), 0);
    EXPECT_EQ(rom_map.at(rom::boot), 1);
    EXPECT_EQ(rom_map.at(rom::second), 2);
    EXPECT_EQ(rom_map.at(rom::stage_a), 3);
    const std::int32_t* addresses = ov::get_section_addresses();
    // Slots 0 and 3 hold the same address, because both stages are built to run at one place.
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[0]), addr::stage);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[1]), addr::boot);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[2]), addr::second);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[3]), addr::stage);
    EXPECT_EQ(ov::get_section_ram_addr(1), addr::boot);
    EXPECT_EQ(ov::get_section_ram_addr(2), addr::second);

    // The same number reaches the same section through each query.
    struct Case {
        std::uint32_t rom;
        std::uint32_t offset;
        tarnix::GuestFunction* func;
    };
    for (Case c : {Case{rom::boot, 0x60, func_80000460}, Case{rom::second, 0, func_80000500},
                   Case{rom::stage_a, 0x20, func_stage_a_80100020}, Case{rom::stage_b, 0, func_stage_b_80100000}}) {
        SCOPED_TRACE(c.rom);
        const std::uint16_t index = rom_map.at(c.rom);
        ov::FuncEntry entry{};
        ASSERT_TRUE(ov::find_section_function(index, c.offset, entry));
        EXPECT_EQ(entry.func, c.func);
        EXPECT_EQ(ov::get_section_function(index, c.offset), c.func);
        // This query takes a RAM address where the others take an offset, so the section's address
        // is added: for the boot section 0x80000400 + 0x60 = 0x80000460.
        EXPECT_EQ(ov::get_function_by_section_rom(c.rom, static_cast<std::int32_t>(ov::get_section_ram_addr(index) +
                                                                                    c.offset)),
                  c.func);
    }
    // Loading stage A writes the address slot of its own number.
    ov::load_overlays(rom::stage_a, 0x80120000, rom::stage_a_size);
    // Only stage A's slot moves to the new address. Stage B's keeps its value although the two
    // were equal before.
    EXPECT_EQ(static_cast<std::uint32_t>(ov::get_section_addresses()[rom_map.at(rom::stage_a)]), 0x80120000u);
    EXPECT_EQ(static_cast<std::uint32_t>(ov::get_section_addresses()[rom_map.at(rom::stage_b)]), addr::stage);
}

TEST_F(Overlays, BootRangeLoadsEveryWholeSectionAtItsCopiedAddress) {
    // As the boot copy does: a range that holds the boot and second sections but
    // only part of nothing else.
    ov::load_overlays(rom::boot, static_cast<std::int32_t>(addr::boot), 0x140);
    EXPECT_EQ(call(addr::second), 2u);
    // Here the function reads arguments, so it needs a filled context with a stack pointer and not
    // the helper's empty one.
    tarnix::RegisterContext ctx{};
    ctx.r4 = 1, ctx.r5 = 2, ctx.r6 = 3, ctx.r7 = 4;
    ctx.r29 = tarnix::guest_address(0x80300000);
    // The fifth argument lies at sp + 16, after the slots of the four register arguments; 1 + 2 +
    // 3 + 4 + 5 = 15.
    tarnix::write_u32(fixture::rdram(), ctx.r29 + 16, 5);
    tarnix::get_function(static_cast<std::int32_t>(addr::boot))(fixture::rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 15u);
}

TEST_F(Overlays, OnlyWholeSectionsOfTheRangeAreLoaded) {
    struct Case {
        const char* what;
        std::uint32_t rom;
        std::uint32_t size;
        bool a_loaded;
    };
    // Stage A takes ROM 0x2000 up to 0x2040. The larger range runs from 0x1FF0 to 0x2050 and
    // contains it; the next one stops at 0x203C and the one after starts at 0x2004, so each cuts
    // off four bytes and must load nothing of it.
    for (Case c :
         {Case{"exact", rom::stage_a, rom::stage_a_size, true},
          Case{"larger", rom::stage_a - 0x10, rom::stage_a_size + 0x20, true},
          Case{"straddles the end", rom::stage_a, rom::stage_a_size - 4, false},
          Case{"starts inside", rom::stage_a + 4, rom::stage_a_size, false}, Case{"empty", rom::stage_a, 0, false}}) {
        SCOPED_TRACE(c.what);
        // Without this, stage A would still be mapped from the cases before and the last three
        // could not show that nothing was loaded.
        register_and_init();
        // The range's bytes are copied to a RAM address that puts stage A where it runs.
        ov::load_overlays(c.rom, static_cast<std::int32_t>(addr::stage + c.rom - rom::stage_a), c.size);
        EXPECT_EQ(is_loaded(addr::stage_a_second), c.a_loaded);
    }
}

TEST_F(Overlays, OverlaysShareAnAddressOneAtATime) {
    ov::load_overlays(rom::stage_a, static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
    EXPECT_EQ(call(addr::stage), 0xA0u);
    EXPECT_EQ(call(addr::stage_a_second), 0xA1u);

    // Unloading first is what removes stage A's second function. Stage B has no function starting
    // at that address, so loading it would not replace the entry.
    ov::unload_overlays(static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
    ov::load_overlays(rom::stage_b, static_cast<std::int32_t>(addr::stage), rom::stage_b_size);
    EXPECT_EQ(call(addr::stage), 0xB0u);
    EXPECT_FALSE(is_loaded(addr::stage_a_second));
    EXPECT_EQ(static_cast<std::uint32_t>(ov::get_section_addresses()[3]), addr::stage); // back to its own
}

TEST_F(Overlays, SameSectionLoadedTwiceMapsBothAddressSets) {
    ov::load_overlays(rom::stage_a, static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
    ov::load_overlays(rom::stage_a, 0x80110000, rom::stage_a_size);
    EXPECT_EQ(call(0x80110020), 0xA1u);
    EXPECT_EQ(call(addr::stage_a_second), 0xA1u);
    // A section has one address slot, so it can describe only the latest copy, while the function
    // table keeps entries for both.
    EXPECT_EQ(static_cast<std::uint32_t>(ov::get_section_addresses()[3]), 0x80110000u); // the later load
    // Copies are told apart by the address they were loaded at, so only the entries at 0x80110000
    // go.
    ov::unload_overlays(0x80110000, rom::stage_a_size);
    EXPECT_EQ(call(addr::stage_a_second), 0xA1u); // the first copy stays
}

TEST_F(Overlays, UnloadKeepsSectionsOutsideTheRange) {
    ov::load_overlays(rom::stage_a, static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
    // Ends exactly where the overlay starts, and starts exactly where it ends.
    ov::unload_overlays(static_cast<std::int32_t>(addr::stage - 0x100), 0x100);
    // The overlay takes 0x80100000 up to 0x80100040, end excluded. The two ranges only touch it,
    // so they must neither remove it nor count as a partial unload, which is fatal.
    ov::unload_overlays(static_cast<std::int32_t>(addr::stage + rom::stage_a_size), 0x100);
    EXPECT_EQ(call(addr::stage_a_second), 0xA1u);
}

TEST_F(Overlays, AddedFunctionsReplaceMappings) {
    ov::load_overlays(rom::stage_a, static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
    // The address is mapped already and would return 0xA0; the added function returns 2 and must
    // win.
    ov::add_loaded_function(static_cast<std::int32_t>(addr::stage), func_80000500);
    EXPECT_EQ(call(addr::stage), 2u);
}

TEST_F(Overlays, SectionQueries) {
    ov::FuncEntry entry{};
    EXPECT_TRUE(ov::find_section_function(3, 0x20, entry)); // stage A, generated index 3
    EXPECT_EQ(entry.func, func_stage_a_80100020);
    // Only exact function starts match. The first function takes offsets 0 to 0x1F, so 0x10 finds
    // nothing.
    EXPECT_FALSE(ov::find_section_function(3, 0x10, entry)); // inside a function
    // The size is the first offset past the section, and the fixture has only sections 0 to 3, so
    // this and the next query must fail without reading beyond a table.
    EXPECT_FALSE(ov::find_section_function(3, rom::stage_a_size, entry));
    EXPECT_FALSE(ov::find_section_function(9, 0, entry));
    EXPECT_EQ(ov::get_section_function(1, 0x60), func_80000460);
    EXPECT_EQ(ov::get_section_function(ov::address_range_section, 0x8F000000), nullptr);
    EXPECT_EQ(ov::get_function_by_section_rom(rom::stage_b, static_cast<std::int32_t>(addr::stage)),
              func_stage_b_80100000);
    // No section starts at this ROM address; the RAM address alone is not enough to find a
    // function.
    EXPECT_EQ(ov::get_function_by_section_rom(0x4000, static_cast<std::int32_t>(addr::stage)), nullptr);
    EXPECT_TRUE(ov::get_section_relocs(0).empty());
    // A number out of range gives an empty list, the same answer as a section without relocations.
    EXPECT_TRUE(ov::get_section_relocs(100).empty());
    // With no patches registered, the patch queries give empty maps, -1 or null, so callers can
    // ask without checking first.
    EXPECT_TRUE(ov::get_patched_base_functions().empty());
    EXPECT_TRUE(ov::get_patch_section_rom_map().empty());
    EXPECT_EQ(ov::get_patch_section_vram(0), -1);
    EXPECT_EQ(ov::get_patch_section_rom(0), -1);
    EXPECT_EQ(ov::get_patch_section_function(0, 0), nullptr);
}

TEST_F(Overlays, PatchSectionsAreMappedAndFoundAsPatchedBaseFunctions) {
    // Two patch sections; the second replaces the boot section's second function.
    static ov::FuncEntry other_funcs[] = {{func_80000500, 0, 0x20}};
    static ov::FuncEntry patch_funcs[] = {{func_80000420, 0, 0x20}};
    // The last field is the generated index. The entries are listed with the higher ROM address
    // first, so an index taken from ROM order would be wrong: 0x7000 has to stay 0 and 0x6000 has
    // to stay 1.
    static ov::SectionTableEntry patches[] = {{0x7000, 0x81000100, 0x20, other_funcs, 1, nullptr, 0, 0},
                                              {0x6000, 0x81000000, 0x20, patch_funcs, 1, nullptr, 0, 1}};
    ov::register_patches(patches, 2);
    // The fixture's initialisation ran before the patches were registered, so it is repeated to
    // take them in.
    register_and_init();
    // Hooks on patched functions find their patch section by its ROM address.
    const auto& patch_rom_map = ov::get_patch_section_rom_map();
    ASSERT_EQ(patch_rom_map.size(), 2u);
    EXPECT_EQ(patch_rom_map.at(0x7000), 0);
    EXPECT_EQ(patch_rom_map.at(0x6000), 1);
    // Patch sections can be called right after initialisation, without a load_overlays call.
    EXPECT_EQ(tarnix::get_function(static_cast<std::int32_t>(0x81000000)), func_80000420);
    auto patched = ov::get_patched_base_functions();
    ASSERT_EQ(patched.count(func_80000420), 1u);
    // The pair is the patch section's index and the function's index within it: section 1,
    // function 0.
    EXPECT_EQ(patched.at(func_80000420), (std::pair<std::uint16_t, std::size_t>{1, 0}));
    EXPECT_EQ(ov::get_patch_section_vram(1), static_cast<std::int32_t>(0x81000000));
    ov::FuncEntry entry{};
    EXPECT_TRUE(ov::find_patch_section_function(1, 0, entry));
    // Withdraws the patches and initialises again, because other tests expect none to be
    // registered.
    ov::register_patches(nullptr, 0);
    register_and_init();
    EXPECT_TRUE(ov::get_patch_section_rom_map().empty());
}

TEST_F(Overlays, PatchDataIsCopiedWithTheByteSwizzle) {
    // Five bytes, so one is left over after the first whole word and must still land where a guest
    // byte read finds it.
    const std::uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    ov::register_patch_data(data);
    ov::load_patch_data(fixture::rdram(), static_cast<std::int32_t>(0x80200100));
    EXPECT_EQ(tarnix::read_u32(fixture::rdram(), tarnix::guest_address(0x80200100)), 0xDEADBEEFu);
    EXPECT_EQ(tarnix::read_u8(fixture::rdram(), tarnix::guest_address(0x80200104)), 0x01);
    // The array is local to this test, so the registration is emptied before it goes away.
    ov::register_patch_data({});
}

TEST(Exports, FirstRegistrationWins) {
    ov::register_base_export("kvn_test_export", fixture::func_80000500);
    // The second function differs from the first, so the check below shows that the name keeps its
    // first one.
    ov::register_base_export("kvn_test_export", fixture::func_80000400);
    EXPECT_EQ(ov::get_base_export("kvn_test_export"), fixture::func_80000500);
    EXPECT_EQ(ov::get_base_export("kvn_missing"), nullptr);

    auto with_mod = [](std::uint8_t*, tarnix::RegisterContext*, std::size_t) {};
    ov::register_base_export_with_mod("tarnix_test_with_mod", with_mod);
    // The plus sign turns the lambda into a plain function pointer, so that the comparison has
    // matching types.
    EXPECT_EQ(ov::get_base_export_with_mod("tarnix_test_with_mod"), +with_mod);
    // The two kinds of export are kept apart: a name registered as one is not found as the other.
    EXPECT_EQ(ov::get_base_export_with_mod("kvn_test_export"), nullptr);

    EXPECT_EQ(ov::get_base_event_index("anything"), -1);
    EXPECT_EQ(ov::num_base_events(), 0u);
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the child processes
// are started before other tests can have created threads.
class OverlaysDeathTest : public Overlays {};

TEST_F(OverlaysDeathTest, PartialUnloadIsFatal) {
    // In this style the child starts the test program anew and runs this test from its beginning,
    // so the fixture's SetUp is done there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The range covers 0x20 of the section's 0x40 bytes. Dropping half a section would leave its
    // remaining functions mapped without it, so the process must end with code 1 and this message.
    EXPECT_EXIT(
        {
            register_and_init();
            ov::load_overlays(rom::stage_a, static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
            ov::unload_overlays(static_cast<std::int32_t>(addr::stage), 0x20);
        },
        testing::ExitedWithCode(1),
        "Cannot partially unload section\n"
        "  rom: 0x00002000 size: 0x00000040 loaded_addr: 0x80100000\n"
        "  unloaded_ram: 0x80100000 unloaded_size : 0x00000020\n$");
}

TEST_F(OverlaysDeathTest, LookupMissIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An address inside a function of a loaded section (whose function starts
    // are found), and a function of an overlay after its unload.
    EXPECT_EXIT(
        {
            ov::load_overlays(rom::boot, static_cast<std::int32_t>(addr::boot), 0x140);
            ov::load_overlays(rom::stage_a, static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
            if (tarnix::get_function(static_cast<std::int32_t>(addr::boot)) != func_80000400 ||
                tarnix::get_function(static_cast<std::int32_t>(addr::stage)) != func_stage_a_80100000) {
                // Exit code 3 differs from the expected 1, so a failed lookup of the valid starts
                // cannot pass for the expected death.
                std::_Exit(3);
            }
            tarnix::get_function(static_cast<std::int32_t>(addr::boot + 4));
        },
        testing::ExitedWithCode(1), "Failed to find function at 0x80000404\n$");
    // The same miss for an overlay: 0x80100004 lies inside stage A's first function, which starts
    // at 0x80100000.
    EXPECT_EXIT(
        {
            ov::load_overlays(rom::stage_a, static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
            tarnix::get_function(static_cast<std::int32_t>(addr::stage + 4));
        },
        testing::ExitedWithCode(1), "Failed to find function at 0x80100004\n$");
    // This address is a valid function start while stage A is loaded, so the miss here comes from
    // the unload alone.
    EXPECT_EXIT(
        {
            register_and_init();
            ov::load_overlays(rom::stage_a, static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
            ov::unload_overlays(static_cast<std::int32_t>(addr::stage), rom::stage_a_size);
            tarnix::get_function(static_cast<std::int32_t>(addr::stage_a_second));
        },
        testing::ExitedWithCode(1), "Failed to find function at 0x80100020\n$");
}

} // namespace
