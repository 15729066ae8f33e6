// The test game's section table: one code section, the boot copy's.

#include "kvn/generated_sections.h"
#include "test_game.h"

namespace {

// The second value is the function's address less the section's 0x80025C00, so func_80026500 sits
// at 0x900. Entries rise by address without overlapping; gaps are fine, as from 0x300 + 0x100 =
// 0x400 up to 0x500.
tarnix::overlays::FuncEntry section_0_funcs[] = {
    {func_80025C00, 0x000, 0x40},
    {func_80025C40, 0x040, 0x40},
    {func_80025C80, 0x080, 0x180},
    {func_80025E00, 0x200, 0x100},
    {func_80025F00, 0x300, 0x100},
    {func_80026100, 0x500, 0x20},
    {func_80026200, 0x600, 0x80},
    {func_80026300, 0x700, 0x80},
    {func_80026400, 0x800, 0x80},
    // mod_points.cpp
    {func_80026500, 0x900, 0x14},
    {func_80026580, 0x980, 0x80},
    // picture.cpp
    {func_80026600, 0xA00, 0x80},
    {func_80026680, 0xA80, 0x80},
    {func_80026700, 0xB00, 0x80},
    {func_80026780, 0xB80, 0x80},
    {func_80026800, 0xC00, 0x80},
    {func_80026880, 0xC80, 0x80},
    {func_80026900, 0xD00, 0x80},
    {func_80026980, 0xD80, 0x80},
};

// std::size keeps the function count in step with section_0_funcs when entries are added.
tarnix::overlays::SectionTableEntry section_table_entries[] = {
    {0x1000, 0x80025C00, 0x1000, section_0_funcs, std::size(section_0_funcs), nullptr, 0, 0},
};

std::int32_t section_number_list[] = {-1};

} // namespace

namespace kvn::generated {

// These numbers are literals, so a second entry in section_table_entries would not be counted by
// itself.
tarnix::overlays::SectionTableRecord section_table() { return {section_table_entries, 1, 1}; }

// The 1 matches the single element of section_number_list and has to change with it.
tarnix::overlays::SectionNumberRecord section_numbers() { return {section_number_list, 1}; }

} // namespace kvn::generated
