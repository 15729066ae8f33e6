#pragma once

// The UI runtime's state, shared by the shown-context operations and the
// frame. Guarded by the UI mutex.

#include <tarnixui/handles.h>

#include <Rml/ElementDocument.h>
#include <Rml/SystemInterface.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Rml {
class Context;
}

namespace tarnixui {

struct ShownContext {
    ContextId id;
    Rml::ElementDocument* document;
};

struct UiState {
    bool mode_changed = false;
    std::vector<ShownContext> shown;
    bool mode_known = false;
    bool mouse_active = false;
    bool controller_active = false;
    bool stick_held[2] = {false, false}; // left stick X, then Y
    int last_mouse_x = 0, last_mouse_y = 0;
    // The controller key held down and when it repeats next; the size the engine
    // context was last given. Present thread only.
    std::int32_t held_key = 0;
    std::int64_t next_repeat = 0;
    std::uint32_t last_width = 0, last_height = 0;
    std::unique_ptr<Rml::SystemInterface> system_interface;
    Rml::Context* context = nullptr;
};

namespace detail {
// Null before start and after stop; use under the UI mutex.
UiState* ui_state();
void set_mouse_active_mirror(bool active);
// The top shown context that takes mouse input; null when none.
ContextId top_mouse_context(UiState& state);
} // namespace detail

} // namespace tarnixui
