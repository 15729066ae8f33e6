/*
 * Drains SDL's event queue and routes each event to the binding scan, the controller tables, the
 * mouse latch, the drop list or the UI's queue. A running scan gets first claim on input it can
 * bind, so the press that sets a binding does not also work the menu. Player assignment sees each
 * event after that, except a quit that ends the program. The cursor mode is refreshed after every
 * event, and the scan-finished mark is cleared once the queue is empty. Controllers that appear in
 * single-player mode are only recorded, and get profiles when assign_recorded_controllers runs.
 */
#include <tarnixinput/events.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <tarnix/runtime_state.h>
#include <tarnix/start.h>

#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>
#include <tarnixinput/scan.h>

#include "input_state.h"
#include "service_access.h"

namespace tarnixinput {

namespace {

detail::EventPumpState& pump() { return detail::state().events; }

// Decodes UTF-8 to UTF-16. C3 A9 gives 3 << 6 | 0x29 = 0xE9, a single unit. F0 9F 98 80 gives
// 0x1F600, which does not fit in one: less 0x10000 it is 0xF600, split into D83D and DE00.
std::u16string utf8_to_utf16(const char* text) {
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != 0) {
        char32_t c = *s;
        int extra = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        }
        s++;
        // Stops at the first byte that is not a continuation byte. The terminating zero is not
        // one, so a sequence cut short cannot run past the end of the text.
        for (int i = 0; i < extra && (*s & 0xC0) == 0x80; i++, s++) c = (c << 6) | (*s & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// The scan refuses stick axes and the D-pad for these three inputs.
bool is_menu_only_input(GameInput input) {
    return input == GameInput::TOGGLE_MENU || input == GameInput::ACCEPT_MENU || input == GameInput::APPLY_MENU;
}

void handle_key_down(const SDL_Event& event) {
    UiServices& ui = detail::ui();
    // Repeats reach the UI only while it edits text. A scan takes none: the
    // key that started it (Return on the binding button, with the menu taking
    // input) may still be held and would bind itself.
    if (event.key.repeat != 0 && (is_scanning_input() || !ui.is_context_taking_input())) return;
    const SDL_Scancode scancode = event.key.keysym.scancode;
    const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
    // Placed before the scan check so that fullscreen can be toggled during a scan as well.
    if (scancode == SDL_SCANCODE_F11 || (scancode == SDL_SCANCODE_RETURN && alt)) ui.toggle_fullscreen();
    if (is_scanning_input()) {
        // Escape cancels a scan for either kind of device, so a scan cannot bind it. During a
        // controller scan other keys are swallowed without ending it.
        if (scancode == SDL_SCANCODE_ESCAPE) {
            cancel_input_scan();
        } else if (get_scan_device_kind() == static_cast<std::uint32_t>(DeviceKind::Keyboard)) {
            finish_input_scan({InputType::Keyboard, scancode});
        }
        return;
    }
    if (is_alt_enter(scancode, event.key.keysym.mod)) return;
    forward_event_to_ui(event);
}

void handle_raw_button(const SDL_Event& event) {
    if (!is_scanning_input() || !is_scan_controller(event.jbutton.which)) return;
    SDL_GameController* controller = SDL_GameControllerFromInstanceID(event.jbutton.which);
    if (controller == nullptr) return;
    const int raw = event.jbutton.button;
    // A raw button the mapping covers also arrives as a controller event.
    for (int b = 0; b <= 20; b++) {
        SDL_GameControllerButtonBind bind =
            SDL_GameControllerGetBindForButton(controller, static_cast<SDL_GameControllerButton>(b));
        if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON && bind.value.button == raw) return;
    }
    // An axis such as a trigger can be mapped to a raw button. It then arrives as an axis event
    // too, which handle_scan_axis deals with.
    for (int a = 0; a <= 5; a++) {
        SDL_GameControllerButtonBind bind =
            SDL_GameControllerGetBindForAxis(controller, static_cast<SDL_GameControllerAxis>(a));
        if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON && bind.value.button == raw) return;
    }
    // The base keeps unmapped buttons apart from SDL's own button numbers: raw button 3 is stored
    // as raw_button_base + 3.
    finish_input_scan({InputType::ControllerButton, raw_button_base + raw});
}

void handle_scan_axis(const SDL_Event& event) {
    if (is_menu_only_input(get_scan_game_input())) return;
    // A deflection must exceed half: 16384 gives exactly 0.5 and is ignored, 16385 is accepted.
    // This keeps small stick movements from being bound.
    const float v = static_cast<float>(event.caxis.value) / 32768.0f;
    const std::int32_t axis = event.caxis.axis;
    if (v <= 0.5f && v >= -0.5f) return;
    // Tells the UI's stick navigation that this axis is already deflected.
    SDL_Event notice{};
    notice.type = SDL_USEREVENT;
    notice.user.code = axis;
    detail::ui().queue_event(notice);
    // One is added because axis 0 could not carry a sign: axis 0 becomes 1 or -1, and axis 3
    // pushed to its negative side becomes -4.
    finish_input_scan({InputType::ControllerAxis, v > 0.5f ? axis + 1 : -(axis + 1)});
}

void handle_scan_button(const SDL_Event& event) {
    const std::int32_t button = event.cbutton.button;
    // Single-player mode uses one shared controller profile; otherwise the profile belongs to the
    // controller that sent the event. That may be -1 for an unknown one, which skips the menu
    // button check below.
    const std::int32_t profile = is_single_player_mode()
                                     ? get_sp_controller_profile()
                                     : get_controller_profile(get_controller_by_instance_id(event.cbutton.which));
    if (profile >= 0 && profile < get_profile_count()) {
        for (std::size_t slot = 0; slot < 2; slot++) {
            const InputBinding toggle = load_input_binding(profile, GameInput::TOGGLE_MENU, slot);
            // The button that toggles the menu cancels the scan, as Escape does on a keyboard. The
            // type test matters because an empty slot's id could equal a real button number.
            if (toggle.input_type != InputType::None && toggle.input_id == button) {
                cancel_input_scan();
                return;
            }
        }
    }
    if (is_menu_only_input(get_scan_game_input()) && button >= SDL_CONTROLLER_BUTTON_DPAD_UP &&
        button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT) {
        // The scan keeps running and waits for another button.
        return;
    }
    finish_input_scan({InputType::ControllerButton, button});
}

void handle_device_added(const SDL_Event& event) {
    // For an added device this is SDL's device index, not an instance id. The instance id that
    // later events carry is read from the opened joystick.
    const int which = event.cdevice.which;
    SDL_GameController* controller = SDL_GameControllerOpen(which);
    std::printf("Controller added: %d\n", which);
    if (controller == nullptr) {
        // Nothing to identify: an empty identity would be recorded or given a
        // profile under hash 0.
        std::printf("  Could not open the controller: %s\n", SDL_GetError());
        return;
    }
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    const SDL_JoystickID instance_id = SDL_JoystickInstanceID(joystick);
    const char* path = SDL_JoystickPath(joystick);
    std::printf("  Instance ID: %d\n", instance_id);
    std::printf("  Path: %s\n", path != nullptr ? path : "");
    add_controller(instance_id, controller);

    const ControllerIdentity identity = get_controller_identity(controller);
    // A known controller keeps the profile it already has.
    if (find_controller(identity) >= 0) return;
    if (is_single_player_mode()) {
        // Keyed by hash, so plugging the same controller in again replaces its entry instead of
        // adding another.
        pump().recorded_controllers[identity.hash] = identity;
        return;
    }
    set_controller_profile(identity, get_or_create_controller_profile(identity));
}

void update_cursor() {
    UiServices& ui = detail::ui();
    InputSettings& settings = detail::settings();
    bool show = ui.is_mouse_active();
    bool relative = false;
    // The game may hold the mouse only after it has started and while no UI takes input, so
    // opening a menu releases the pointer.
    const bool game_input = !is_ui_taking_input() && tarnix::is_game_started();
    if (game_input && settings.has_mouse_sensitivity_option() && settings.get_mouse_sensitivity() != 0.0) {
        relative = true;
    }
    const MouseCaptureCallback capture = pump().mouse_capture_callback;
    if (game_input && capture != nullptr) {
        const std::int32_t request = capture();
        // A request of 1 asks for relative mode and 2 only hides the cursor; other values change
        // nothing. Neither can undo relative mode set by the sensitivity option.
        if (request == 1) relative = true;
        if (request == 2) show = false;
    }
    if (relative) show = false;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
    SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);
}

} // namespace

void handle_events() {
    detail::EventPumpState& p = pump();
    SDL_Event event;
    // The quit flag is tested before polling, so events behind the quit stay in the queue.
    while (!p.quit_requested && SDL_PollEvent(&event) != 0) {
        p.quit_requested = handle_sdl_event(event);
        update_cursor();
    }
    // Cleared only after the queue is drained: until then forward_event_to_ui drops the events
    // that follow a finished scan in this pump.
    clear_scan_finished();
    if (!p.game_started_hook_done && tarnix::is_game_started()) {
        p.game_started_hook_done = true;
        detail::ui().on_game_started();
    }
}

bool is_quit_requested() { return pump().quit_requested; }

// Returns true only for a quit while no game is running, which ends the pump. With a game running,
// the prompt opens and events go on.
bool handle_sdl_event(const SDL_Event& event) {
    UiServices& ui = detail::ui();
    switch (event.type) {
    case SDL_QUIT:
        // Before the game's own code runs (its ROM and mods still loading,
        // while nothing new is presented and no prompt could show) nothing is
        // lost: no question then.
        if (!tarnix::is_game_running()) {
            tarnix::quit();
            return true;
        }
        ui.open_quit_game_prompt();
        ui.activate_mouse_mode();
        break;
    case SDL_KEYDOWN: handle_key_down(event); break;
    case SDL_MOUSEBUTTONDOWN:
        // Mouse buttons belong to the keyboard kind of binding, so a click ends a keyboard scan
        // but not a controller one.
        if (is_scanning_input() && get_scan_device_kind() == static_cast<std::uint32_t>(DeviceKind::Keyboard)) {
            finish_input_scan({InputType::Mouse, event.button.button});
        } else {
            if (!is_ui_taking_input()) latch_mouse_button(event.button.button);
            forward_event_to_ui(event);
        }
        break;
    case SDL_JOYBUTTONDOWN: handle_raw_button(event); break;
    case SDL_CONTROLLERAXISMOTION:
        if (is_scan_controller(event.caxis.which)) {
            handle_scan_axis(event);
        } else {
            forward_event_to_ui(event);
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (is_scanning_input() && is_scan_controller(event.cbutton.which)) {
            handle_scan_button(event);
        } else {
            forward_event_to_ui(event);
        }
        break;
    // Releases skip forward_event_to_ui and its filter, so a button the UI saw pressed before a
    // scan does not look held afterwards.
    case SDL_CONTROLLERBUTTONUP: ui.queue_event(event); break;
    case SDL_CONTROLLERDEVICEADDED: handle_device_added(event); break;
    case SDL_CONTROLLERDEVICEREMOVED:
        std::printf("Controller removed: %d\n", event.cdevice.which);
        // For a removed device, SDL passes the instance id here, which is the table's key.
        remove_controller(event.cdevice.which);
        break;
    case SDL_CONTROLLERSENSORUPDATE: break;
    // Each drop starts from an empty list, which fills file by file and is handed over when the
    // drop completes.
    case SDL_DROPBEGIN: pump().dropped_files.clear(); break;
    case SDL_DROPFILE:
        if (event.drop.file != nullptr) {
            pump().dropped_files.push_back(utf8_to_utf16(event.drop.file));
            // SDL leaves the string for the receiver to free; the converted copy has to be made
            // first.
            SDL_free(event.drop.file);
        }
        break;
    case SDL_DROPCOMPLETE: ui.drop_files(pump().dropped_files); break;
    case SDL_DROPTEXT: {
        // The text is ours to free; the UI gets the event without it, so that
        // no queued copy points at freed memory.
        SDL_Event forwarded = event;
        forwarded.drop.file = nullptr;
        SDL_free(event.drop.file);
        forward_event_to_ui(forwarded);
        break;
    }
    default: forward_event_to_ui(event); break;
    }
    handle_player_assignment_event(event);
    return false;
}

void set_mouse_capture_callback(MouseCaptureCallback callback) { pump().mouse_capture_callback = callback; }

void forward_event_to_ui(const SDL_Event& event) {
    if (is_capturing_input() || was_scan_finished()) return;
    detail::ui().queue_event(event);
}

// Defaults are written only to a profile created here, so one loaded from the controls file keeps
// its bindings.
std::int32_t get_or_create_controller_profile(const ControllerIdentity& identity) {
    const std::string key = make_device_key(identity);
    std::int32_t index = find_profile(key);
    if (index < 0) {
        index = add_profile(key, "Controller", DeviceKind::Controller, false);
        reset_profile_to_defaults(index, DeviceKind::Controller);
    }
    return index;
}

void assign_recorded_controllers() {
    auto& recorded = pump().recorded_controllers;
    for (const auto& [hash, identity] : recorded) {
        set_controller_profile(identity, get_or_create_controller_profile(identity));
    }
    // Emptied once handled, so a second call does nothing until new controllers are recorded.
    recorded.clear();
}

} // namespace tarnixinput
