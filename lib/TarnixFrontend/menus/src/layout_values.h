#pragma once
// The layout values the menu pages pass to Element's setters, by name. Display,
// alignment, justification, overflow and focus follow Rml::Style's numbering;
// position, flex direction and cursor are Element's own (0 absolute, 1 relative;
// 0 row, 1 column; 1 pointer).

#include <tarnixui/theme.h>

#include <cstdint>

namespace tarnixui {

inline constexpr std::uint32_t display_none = 0;
inline constexpr std::uint32_t display_block = 1;
inline constexpr std::uint32_t display_flex = 5;
inline constexpr std::uint32_t position_absolute = 0;
inline constexpr std::uint32_t position_relative = 1;
inline constexpr std::uint32_t direction_row = 0;
inline constexpr std::uint32_t direction_column = 1;
inline constexpr std::uint32_t align_center = 2;
inline constexpr std::uint32_t justify_center = 2;
inline constexpr std::uint32_t justify_space_between = 3;
inline constexpr std::uint32_t overflow_auto = 2;
inline constexpr std::uint32_t overflow_scroll = 3;
inline constexpr std::uint32_t focus_none = 0;
inline constexpr std::uint32_t focus_auto = 1;
inline constexpr std::uint32_t cursor_pointer = 1;

// The shorter names of the mod pages.
inline constexpr float border = theme_border_width;
inline constexpr std::uint32_t row = 0, column = 1;
inline constexpr std::uint32_t flex_start = 0, space_between = 3;

} // namespace tarnixui
