/*
 * Defines the value that Element hands to process_event(): a type tag and a variant with the data
 * for it. The two are separate fields, so whoever builds an Event must pair them correctly, and a
 * receiver looks at the type before it asks for the payload.
 */
#pragma once

// The framework's own events, translated from engine events by Element.

#include <cstdint>
#include <string>
#include <variant>

namespace tarnixui {

enum class NavDirection : std::uint32_t;

// The values serve as shift counts in event_bit(): Click gives 1 << 1 = 2 and MenuAction 1 << 10 =
// 1024, so they must stay below 32.
enum class EventType : std::uint32_t {
    None = 0,
    Click = 1,
    Focus = 2,
    Hover = 3,
    Enable = 4,
    Drag = 5,
    Text = 6,
    Update = 7,
    Navigate = 8,
    MouseButton = 9,
    MenuAction = 10,
};

// The events_enabled bit of a type.
constexpr std::uint32_t event_bit(EventType type) { return 1u << std::uint32_t(type); }

enum class DragPhase : std::uint32_t { Start = 1, Move = 2, End = 3 };

enum class MenuAction : std::uint32_t { None = 0, Accept = 1, Apply = 2, Back = 3, Toggle = 4, TabLeft = 5, TabRight = 6 };

struct EventClick {
    float x, y;
};
struct EventFocus {
    bool active;
};
struct EventHover {
    bool active;
};
struct EventEnable {
    bool active;
};
struct EventDrag {
    float x, y;
    DragPhase phase;
};
struct EventText {
    std::string text;
};
struct EventNavigate {
    NavDirection direction;
};
struct EventMouseButton {
    float x, y;
    std::uint32_t button;
    bool pressed;
};
struct EventMenuAction {
    MenuAction action;
};

using EventPayload = std::variant<EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate,
                                  EventMouseButton, EventMenuAction, std::monostate>;

struct Event {
    EventType type = EventType::None;
    EventPayload payload = std::monostate{};

    // Throws std::bad_variant_access when the payload holds another alternative.
    template <typename T>
    const T& get() const {
        return std::get<T>(payload);
    }
};

using ElementValue = std::variant<std::uint32_t, float, double, std::monostate>;

} // namespace tarnixui
