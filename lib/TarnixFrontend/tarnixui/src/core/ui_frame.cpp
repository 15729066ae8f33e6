// One present of the UI: the queued SDL events, controller input as arrow
// keys with auto-repeat, the input mode, the update passes, then the engine.

#include "core/context_record.h"
#include "core/error_box.h"
#include "core/seams.h"
#include "core/ui_state.h"

#include <tarnixui/document.h>
#include <tarnixui/notices.h>
#include <tarnixui/services.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnixinput/rml_sdl.h>

#include <Rml/Context.h>
#include <Rml/Debugger.h>

#include <omnivale/timers.h>
#include <tarnix/runtime_state.h>

#include <concurrentqueue/concurrentqueue.h>

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace tarnixui {

namespace {

// Filled by queue_event from whichever thread receives SDL events and emptied by present_frame.
moodycamel::ConcurrentQueue<SDL_Event>& event_queue() {
    static moodycamel::ConcurrentQueue<SDL_Event> q(1024);
    return q;
}

// Null selects the runtime's clock. A replacement from set_ui_clock drives the timing of key
// repeats.
std::atomic<std::int64_t (*)()> g_clock_source{nullptr};

std::int64_t now_ns() {
    auto clock = g_clock_source.load(std::memory_order_acquire);
    return clock ? clock() : omnivale::time_since_start();
}

// A held key repeats after 500 ms and then every 50 ms, or 20 times a second.
constexpr std::int64_t first_repeat_ns = 500'000'000;
constexpr std::int64_t next_repeat_ns = 50'000'000;
constexpr std::uint32_t toggle_menu_input = 18;
constexpr int controller_device = 0;

// Only the present thread touches these. SDL's hint is the process's, so what
// was last set is remembered across UI sessions.
bool g_background_hint_set = false;
// Means nothing until g_background_hint_set is true.
bool g_background_hint_value = false;

// Checks both binding slots of the input. A negative profile means there is none, and a binding of
// type 0 never matches.
bool is_bound(std::int32_t profile, std::uint32_t game_input, int button) {
    if (profile < 0) return false;
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        InputBindingView b = services::get_input_binding(profile, game_input, slot);
        if (b.type != 0 && b.id == button) return true;
    }
    return false;
}

// The key a controller button stands for: a menu key bound to it, else the d-pad's arrows.
std::int32_t key_for_button(int button) {
    // Menu bindings come first, so a d-pad button bound to a menu key sends that key and not its
    // arrow. 0 means the button stands for no key.
    std::int32_t profile = services::get_player_profile(0, controller_device);
    for (const MenuKey& row : menu_keys())
        if (is_bound(profile, row.game_input, button)) return row.keycode;
    switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return SDLK_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return SDLK_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return SDLK_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return SDLK_RIGHT;
    default: return 0;
    }
}

void send_key_down(UiState& state, std::int32_t keycode) {
    Rml::Input::KeyIdentifier key = tarnixinput::rml_key(keycode);
    // Fills in F15 to F24 when rml_key doesn't know them, counting up from KI_F15: SDLK_F17 gives
    // KI_F15 + 2.
    if (key == Rml::Input::KI_UNKNOWN && keycode >= SDLK_F15 && keycode <= SDLK_F24)
        key = Rml::Input::KeyIdentifier(Rml::Input::KI_F15 + (keycode - SDLK_F15));
    if (key == Rml::Input::KI_UNKNOWN) return;
    state.context->ProcessKeyDown(key, 0);
}

void press_synthesized(UiState& state, std::int32_t keycode, bool taking_input) {
    if (!taking_input) return;
    send_key_down(state, keycode);
    // There is one held key, so a new press takes over the repeat from the one before it.
    state.held_key = keycode;
    state.next_repeat = now_ns() + first_repeat_ns;
}

// Navigation input wins when both kinds arrive in one frame. mode_changed is true only after the
// call that switched the mode, and a frame without input keeps the mode.
void update_input_mode(UiState& state, bool mouse_input, bool other_input) {
    state.mode_changed = false;
    if (other_input) {
        if (state.mouse_active) {
            state.mouse_active = false;
            state.mode_changed = true;
        }
        state.mode_known = true;
        detail::set_mouse_active_mirror(state.mouse_active);
    } else if (mouse_input) {
        if (!state.mouse_active) {
            state.mouse_active = true;
            state.mode_changed = true;
        }
        state.mode_known = true;
        detail::set_mouse_active_mirror(state.mouse_active);
    } else if (state.mode_known) {
        detail::set_mouse_active_mirror(state.mouse_active);
    }
    ContextId top = detail::top_mouse_context(state);
    if (top.is_null()) return;
    Rml::ElementDocument* doc = top.get_document();
    if (!doc) return;
    Rml::Element* window = doc->GetElementById("window");
    if (!window) return;
    // The window element has the attribute only in mouse mode. It is tested first so that an
    // unchanged mode doesn't touch the element each frame.
    if (state.mouse_active) {
        if (!window->HasAttribute("mouse-active")) window->SetAttribute("mouse-active", true);
    } else if (window->HasAttribute("mouse-active")) {
        window->RemoveAttribute("mouse-active");
    }
}

void blur_if_mouse_mode(UiState& state, ContextId top) {
    // Focus is dropped only on the switch to the mouse; without the mode_changed test, an element
    // focused later in mouse mode would lose it again on the next frame.
    if (state.mouse_active && state.mode_changed) {
        if (Rml::Element* focused = state.context->GetFocusElement()) focused->Blur();
    }
    (void)top;
}

void update_focus(UiState& state, bool other_input) {
    ContextId top = detail::top_mouse_context(state);
    if (top.is_null() || !top.get_document()) return;
    if (other_input) {
        top.open();
        Element* focused = top.get_focused_element();
        // Navigation needs a starting point. A navigable focused element keeps the focus;
        // otherwise it goes to the last hovered element if that is navigable, and failing that to
        // the document's autofocus element.
        if (!focused || !focused->is_navigable()) {
            Element* hovered = top.get_root_element()->get_last_hovered();
            if (hovered && hovered->is_navigable()) {
                hovered->focus();
            } else if (Rml::Element* autofocus = find_autofocus_element(top.get_document())) {
                autofocus->Focus();
            }
        }
        top.close();
        return;
    }
    if (state.controller_active) return;
    blur_if_mouse_mode(state, top);
}

// The engine context updated and rendered at (width, height), inside `bracket`.
void draw_context(UiState& state, int width, int height, FrameBracket* bracket) {
    // Sizes are laid out for a height of 1080: a height of 2160 gives a ratio of 2, and 720 gives
    // about 0.67.
    state.context->SetDensityIndependentPixelRatio(float(height) / 1080.0f);
    if (bracket) bracket->begin(width, height);
    if (std::uint32_t(width) != state.last_width || std::uint32_t(height) != state.last_height) {
        state.context->SetDimensions(Rml::Vector2i(width, height));
        state.last_width = std::uint32_t(width);
        state.last_height = std::uint32_t(height);
    }
    state.context->Update();
    state.context->Render();
    if (bracket) bracket->end();
}

bool is_shown(UiState& state, ContextId id) {
    for (const ShownContext& s : state.shown)
        if (s.id == id) return true;
    return false;
}

} // namespace

// Walks the tabbable elements from start and returns the first one marked autofocus. If the walk
// comes back to where it began, the first element found is used: with A, B and C unmarked it
// visits A, B, C and A again, and returns A. Null when there is nothing to tab to.
Rml::Element* find_autofocus_element(Rml::Element* start) {
    Rml::Element* first = nullptr;
    Rml::Element* current = start;
    for (;;) {
        Rml::Element* next = find_next_tabbable(current, true);
        if (!next) return nullptr;
        if (next->HasAttribute("autofocus")) return next;
        if (next == first) return first;
        if (!first) first = next;
        current = next;
    }
}

void set_ui_clock(std::int64_t (*clock)()) { g_clock_source.store(clock, std::memory_order_release); }

void queue_event(const SDL_Event& event) { event_queue().enqueue(event); }

// Switches to mouse mode at once, without waiting for a mouse event to be presented. Does nothing
// while no UI state exists.
void activate_mouse_mode() {
    std::lock_guard lock(ui_mutex());
    UiState* state = detail::ui_state();
    if (!state) return;
    update_input_mode(*state, true, false);
    blur_if_mouse_mode(*state, null_context);
}

void present_frame(int width, int height, FrameBracket* bracket) {
    detail::note_present();
    bool background = services::get_background_input_mode();
    // The hint is set on the first frame and then only when the setting changes.
    if (!g_background_hint_set || background != g_background_hint_value) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, background ? "1" : "0");
        g_background_hint_set = true;
        g_background_hint_value = background;
    }
    // Only redraws. Events stay queued and no context is updated until the box is closed.
    if (detail::waiting_for_box()) {
        // A fatal error's box is open: what is shown, as it is, at the window's size.
        std::lock_guard lock(ui_mutex());
        UiState* state = detail::ui_state();
        if (state && !state->shown.empty()) draw_context(*state, width, height, bracket);
        return;
    }
    bool none_shown;
    {
        std::lock_guard lock(ui_mutex());
        UiState* state = detail::ui_state();
        if (!state) return;
        // Only noted here, so that the launcher and the notices below are shown after this lock is
        // released.
        none_shown = state->shown.empty();
    }
    if (none_shown && !tarnix::is_game_started()) {
        ContextId launcher = services::get_launcher_context_id();
        if (!launcher.is_null()) show_context(launcher);
    }
    // Messages from other threads and from before the UI existed, over
    // whatever is shown.
    show_queued_notices();

    std::lock_guard lock(ui_mutex());
    // Fetched again because the mutex was free in between and the UI may have been stopped.
    UiState* state_ptr = detail::ui_state();
    if (!state_ptr) return;
    UiState& state = *state_ptr;
    ContextId config = services::get_config_modal_context_id();
    bool config_shown = !config.is_null() && is_shown(state, config);
    bool capturing = services::is_capturing_input();

    bool keyboard = false, controller = false, mouse = false, navigation = false;
    SDL_Event event;
    while (event_queue().try_dequeue(event)) {
        // Asked anew for each event, since handling the one before may have shown or hidden a
        // context.
        bool taking_input = is_context_taking_input();
        bool taking_mouse = is_context_taking_mouse();
        // Stands outside the capture check, so a button let go while a binding is being captured
        // still ends its repeat.
        if (event.type == SDL_CONTROLLERBUTTONUP) {
            std::int32_t key = key_for_button(event.cbutton.button);
            if (key != 0 && state.held_key == key) state.held_key = 0;
        }
        if (!capturing) {
            bool mouse_path = false;
            switch (event.type) {
            case SDL_KEYDOWN:
                // Escape doesn't count as keyboard navigation, but it still reaches the engine
                // below and can open the config menu.
                if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) break;
                keyboard = navigation = true;
                if (event.key.keysym.scancode == SDL_SCANCODE_F8 && services::get_debug_mode())
                    Rml::Debugger::SetVisible(!Rml::Debugger::IsVisible());
                break;
            case SDL_MOUSEMOTION: {
                int dx = event.motion.x - state.last_mouse_x, dy = event.motion.y - state.last_mouse_y;
                // Outside mouse mode the pointer must be at least 100 pixels from the last
                // recorded spot, so a nudge doesn't switch modes: 60 across and 80 down is exactly
                // 100 and counts. Shorter moves leave that spot unchanged, so a slow drift adds
                // up.
                bool far = std::sqrt(double(dx) * dx + double(dy) * dy) >= 100.0;
                if (state.mouse_active || far) {
                    state.last_mouse_x = event.motion.x;
                    state.last_mouse_y = event.motion.y;
                    // While the controller is active the position is recorded, but the motion
                    // neither switches the mode nor reaches the engine.
                    if (!state.controller_active) {
                        mouse = true;
                        mouse_path = true;
                    }
                }
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
                mouse = true;
                mouse_path = true;
                break;
            case SDL_MOUSEBUTTONUP:
            // Passed to the engine without switching to mouse mode.
            case SDL_MOUSEWHEEL: mouse_path = true; break;
            case SDL_CONTROLLERAXISMOTION: {
                int axis = event.caxis.axis;
                if (axis != SDL_CONTROLLER_AXIS_LEFTX && axis != SDL_CONTROLLER_AXIS_LEFTY) break;
                double v = event.caxis.value / 32768.0;
                bool& held = state.stick_held[axis];
                std::int32_t negative = axis == SDL_CONTROLLER_AXIS_LEFTY ? SDLK_UP : SDLK_LEFT;
                std::int32_t positive = axis == SDL_CONTROLLER_AXIS_LEFTY ? SDLK_DOWN : SDLK_RIGHT;
                // Two thresholds keep a shaky stick from sending repeated presses: beyond 0.5
                // presses once, and only below 0.15 is the stick free to press again. A reading of
                // 16384 is exactly 0.5 and doesn't press; 0.3 leaves the state as it was.
                if (std::fabs(v) > 0.5) {
                    if (!held) {
                        held = true;
                        press_synthesized(state, v < 0 ? negative : positive, taking_input);
                    }
                    controller = navigation = true;
                } else if (std::fabs(v) < 0.15 && held) {
                    held = false;
                    // A d-pad press may have taken over the repeat since, so only this axis's own
                    // keys are cleared.
                    if (state.held_key == negative || state.held_key == positive) state.held_key = 0;
                }
                break;
            }
            case SDL_CONTROLLERBUTTONDOWN: {
                std::int32_t key = key_for_button(event.cbutton.button);
                if (key != 0) press_synthesized(state, key, taking_input);
                controller = navigation = true;
                break;
            }
            case SDL_USEREVENT:
                // Marks the axis (0 for X, 1 for Y) as already held, so a stick that is pushed now
                // sends no key until it has returned to the centre.
                if (event.user.code == 0 || event.user.code == 1) state.stick_held[event.user.code] = true;
                break;
            default: break;
            }
            if (mouse_path) {
                if (taking_mouse) tarnixinput::feed_rml_event(state.context, event);
            } else if (taking_input) {
                tarnixinput::feed_rml_event(state.context, event);
            }
        }
        // The config menu opens on its toggle while a game runs.
        if (!config_shown && tarnix::is_game_started()) {
            bool toggle = false;
            if (event.type == SDL_CONTROLLERBUTTONDOWN) {
                // In multiplayer the binding is looked up in the profile of the controller that
                // sent the event.
                std::int32_t profile = services::is_single_player_mode()
                                           ? services::get_sp_controller_profile()
                                           : services::get_controller_profile_by_instance(event.cbutton.which);
                toggle = is_bound(profile, toggle_menu_input, event.cbutton.button);
            } else if (event.type == SDL_KEYDOWN) {
                toggle =
                    event.key.keysym.scancode == SDL_SCANCODE_ESCAPE || event.key.keysym.scancode == SDL_SCANCODE_F1;
            }
            if (toggle) {
                services::open_config();
                // Updated at once, so a second toggle event in the same drain doesn't open the
                // menu again.
                config_shown = !config.is_null() && is_shown(state, config);
            }
        }
    }

    // Sends at most one repeat per frame. The due time moves on by a fixed step and not from the
    // current time, so late frames are made up for: due at 500 ms and drawn at 560, the key is
    // sent, and the repeat due at 550 follows on the next frame.
    if (state.held_key != 0 && now_ns() >= state.next_repeat) {
        send_key_down(state, state.held_key);
        state.next_repeat += next_repeat_ns;
    }

    // A frame without input leaves this alone; otherwise the controller wins over keyboard and
    // mouse. It must be set before update_focus reads it.
    if (keyboard || controller || mouse) state.controller_active = controller;
    update_input_mode(state, mouse, navigation);
    update_focus(state, navigation);

    if (state.shown.empty()) return;
    ContextId launcher = services::get_launcher_context_id();
    if (!launcher.is_null() && is_shown(state, launcher)) services::update_launcher();

    // A copy, because Update handlers may show or hide contexts and so change state.shown during
    // the loop.
    std::vector<ShownContext> shown = state.shown;
    for (ShownContext& s : shown) {
        // open() locks the UI mutex that this function already holds, so that mutex has to be
        // recursive.
        s.id.open();
        s.id.process_updates();
        s.id.close();
    }

    // Comes after the update passes, so what the handlers changed is visible in this frame.
    draw_context(state, width, height, bracket);
}

} // namespace tarnixui
