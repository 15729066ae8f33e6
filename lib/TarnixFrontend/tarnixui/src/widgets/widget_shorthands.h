#pragma once
// What the widget files share in their layout code.

#include <tarnixui/event.h>
#include <tarnixui/theme.h>

#include <cstdint>
#include <initializer_list>

namespace tarnixui {

// The border width, short for the sums of layout code.
inline constexpr float B = theme_border_width;

// The event_bit of each of types, or'ed.
constexpr std::uint32_t event_mask(std::initializer_list<EventType> types) {
    std::uint32_t bits = 0;
    for (EventType t : types) bits |= event_bit(t);
    return bits;
}

} // namespace tarnixui
