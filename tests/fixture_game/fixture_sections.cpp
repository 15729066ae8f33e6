/*
 * Describes four sections of guest code to the overlay registry, each with its functions, their
 * offsets and their sizes. The two stage sections share one address, so they stand for code that
 * takes turns there. The table is registered first and initialised after.
 */
#include "fixture/fixture_game.h"

#include <array>
#include <cstdint>

namespace fixture {
namespace {

using tarnix::overlays::FuncEntry;
using tarnix::overlays::SectionTableEntry;

// The last entry ends at 0x80 + 0x80 = 0x100, the size the table gives this section.
FuncEntry boot_funcs[] = {
    {func_80000400, 0x00, 0x20}, {func_80000420, 0x20, 0x20}, {func_80000440, 0x40, 0x20},
    {func_80000460, 0x60, 0x20}, {func_80000480, 0x80, 0x80},
};
FuncEntry second_funcs[] = {{func_80000500, 0x00, 0x40}};
FuncEntry stage_a_funcs[] = {{func_stage_a_80100000, 0x00, 0x20}, {func_stage_a_80100020, 0x20, 0x20}};
FuncEntry stage_b_funcs[] = {{func_stage_b_80100000, 0x00, 0x20}};

// As the translator lists them; init_overlays sorts the table by ROM offset.
constexpr std::array<SectionTableEntry, 4> generated_table = {{
    {rom::stage_b, addr::stage, rom::stage_b_size, stage_b_funcs, 1, nullptr, 0, 0},
    {rom::boot, addr::boot, 0x100, boot_funcs, 5, nullptr, 0, 1},
    {rom::second, addr::second, 0x40, second_funcs, 1, nullptr, 0, 2},
    {rom::stage_a, addr::stage, rom::stage_a_size, stage_a_funcs, 2, nullptr, 0, 3},
}};

std::array<SectionTableEntry, 4> table;
constexpr std::int32_t section_numbers[] = {-1};

} // namespace

void register_and_init() {
    // Sorting changes the registered table, so each call starts again from the constant list.
    table = generated_table;
    tarnix::overlays::register_overlays({table.data(), table.size(), table.size()}, {section_numbers, 1});
    tarnix::overlays::init_overlays();
}

} // namespace fixture
