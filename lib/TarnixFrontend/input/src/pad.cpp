/*
 * Turns device state into what the game reads as a pad, a button mask and two stick values, and
 * drives rumble the other way. poll_inputs refreshes the keyboard, modifier and mouse state in
 * PadState and rebuilds the list of connected controllers, so readers see controllers as of the
 * last poll. A pad read first picks the player's controller and keyboard profiles, then builds a
 * DeviceRead, which holds the controller mutex while it evaluates bindings. set_rumble stores a
 * flag, and update_rumble ramps the level and drives the motors from it.
 */
#include <tarnixinput/pad.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>
#include <tarnixinput/scan.h>

#include "binding_slot.h"
#include "controller_table.h"
#include "input_state.h"
#include "player_tables.h"
#include "service_access.h"

namespace tarnixinput {

namespace {

constexpr std::uint32_t alt_mask = KMOD_LALT | KMOD_RALT; // 0x0300

detail::PadState& pad() { return detail::state().pad; }

struct PadRow {
    GameInput input;
    std::uint16_t bit;
};
// Holds the inputs that end up as a bit of the mask. The stick directions are absent because
// get_n64_input reads them as amounts; menu and roll inputs have no bit and can be asked for
// through is_game_input_pressed.
constexpr PadRow pad_rows[] = {
    {GameInput::A, pad_bits::a},
    {GameInput::B, pad_bits::b},
    {GameInput::Z, pad_bits::z},
    {GameInput::START, pad_bits::start},
    {GameInput::DPAD_UP, pad_bits::dpad_up},
    {GameInput::DPAD_DOWN, pad_bits::dpad_down},
    {GameInput::DPAD_LEFT, pad_bits::dpad_left},
    {GameInput::DPAD_RIGHT, pad_bits::dpad_right},
    {GameInput::L, pad_bits::l},
    {GameInput::R, pad_bits::r},
    {GameInput::C_UP, pad_bits::c_up},
    {GameInput::C_DOWN, pad_bits::c_down},
    {GameInput::C_LEFT, pad_bits::c_left},
    {GameInput::C_RIGHT, pad_bits::c_right},
};

SDL_JoystickID instance_id_of(SDL_GameController* controller) {
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    return joystick != nullptr ? SDL_JoystickInstanceID(joystick) : -1;
}

// The controllers a player reads, gathered under the controller mutex.
// Outside single-player mode the player's assigned controller counts only
// while it is connected: a removed one is closed at the next poll and must not
// be touched after that.
void gather_player_controllers(std::int32_t player, std::vector<SDL_GameController*>& out) {
    out.clear();
    auto& t = detail::controller_table();
    if (is_single_player_mode()) {
        if (player < 0 || player > 1) return;
        const SDL_JoystickID second = pad().second_player.load();
        // Without this, a handle whose id reads as -1 would match an unset second player in the
        // loop below.
        if (player == 1 && second < 0) return;
        for (SDL_GameController* c : t.connected) {
            const SDL_JoystickID id = instance_id_of(c);
            // With ids 3, 5 and 7 connected and 5 as the second player, player 0 reads 3 and 7 and
            // player 1 reads 5. With no second player, player 0 reads all three.
            if (player == 0 ? (second < 0 || id != second) : id == second) out.push_back(c);
        }
        return;
    }
    if (player < 0 || static_cast<std::size_t>(player) >= max_player_count) return;
    SDL_GameController* assigned = get_player_slot(player, false)->controller.load();
    if (assigned == nullptr) return;
    if (std::find(t.connected.begin(), t.connected.end(), assigned) != t.connected.end()) out.push_back(assigned);
}

// One read of a player's devices. The controller mutex stays held, so no
// handle is closed under it, and is taken once for a whole pad rather than
// once per binding (the pad is read on every controller read of the game).
class DeviceRead {
public:
    // The lock is taken before the body gathers the list and is kept until the object dies. Two of
    // these must not be alive on one thread: the mutex is not recursive, and both would share the
    // list in controllers(). Callers therefore use one object for all they read, or a temporary
    // that ends with its statement.
    explicit DeviceRead(std::int32_t player) : lock_(detail::controller_table().mutex) {
        gather_player_controllers(player, controllers());
    }

    bool button(std::int32_t id) const {
        if (id < 0 || (id > 20 && id < raw_button_base)) return false;
        for (SDL_GameController* c : controllers()) {
            if (id >= raw_button_base) {
                SDL_Joystick* joystick = SDL_GameControllerGetJoystick(c);
                const int raw = id - raw_button_base;
                // The count is checked for each controller, as one may have fewer raw buttons than
                // the next.
                if (joystick != nullptr && raw < SDL_JoystickNumButtons(joystick) &&
                    SDL_JoystickGetButton(joystick, raw) != 0) {
                    return true;
                }
            } else if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(id)) != 0) {
                return true;
            }
        }
        return false;
    }

    // The id is the SDL axis plus one, and its sign is the direction. An id of -2 reads SDL axis
    // 1: a raw value of -16384 becomes -0.5, is negated and returns 0.5, while +16384 clamps to 0.
    // With several controllers the furthest deflection wins; they don't add up.
    float axis(std::int32_t id) const {
        // In 64 bits: the magnitude of INT32_MIN does not fit in 32.
        const std::int64_t a = std::llabs(std::int64_t{id});
        if (a > 6) return 0.0f;
        const auto sdl_axis = static_cast<SDL_GameControllerAxis>(a - 1);
        float best = 0.0f;
        for (SDL_GameController* c : controllers()) {
            float v = static_cast<float>(SDL_GameControllerGetAxis(c, sdl_axis)) / 32768.0f;
            if (id < 0) v = -v;
            best = std::max(best, std::clamp(v, 0.0f, 1.0f));
        }
        return std::clamp(best, 0.0f, 1.0f);
    }

    bool pressed(InputBinding binding) const {
        const std::int32_t id = binding.input_id;
        switch (binding.input_type) {
        case InputType::None: return false;
        case InputType::Keyboard:
            // The pointer is null until the first poll, and the length bounds the id, since a
            // profile may name a scancode SDL's array does not cover.
            if (pad_.keyboard_state == nullptr || id < 0 || id >= pad_.keyboard_length || pad_.keyboard_state[id] == 0)
                return false;
            // Alt+Return is the fullscreen shortcut, not a game key.
            return !(id == SDL_SCANCODE_RETURN && (pad_.modifier_state & alt_mask) != 0);
        // Button 1 is bit 0. The range test comes first because a shift by 32 or more, or by a
        // negative amount, is undefined.
        case InputType::Mouse: return id >= 1 && id <= 32 && (pad_.mouse_buttons & (1u << (id - 1))) != 0;
        case InputType::ControllerButton: return button(id);
        // An axis counts as pressed from half deflection: a raw 16384 gives exactly 0.5 and
        // passes, 16383 does not.
        case InputType::ControllerAxis: return axis(id) >= 0.5f;
        }
        return false;
    }

    float value(InputBinding binding) const {
        if (binding.input_type == InputType::ControllerAxis) return axis(binding.input_id);
        return pressed(binding) ? 1.0f : 0.0f;
    }

    // Bindings add up to at most 1: two axes at 0.3 and 0.4 give 0.7, while a held key plus an
    // axis at 0.4 gives 1.
    float sum(const InputBinding* bindings, std::size_t count) const {
        float total = 0.0f;
        for (std::size_t i = 0; i < count; i++) total += value(bindings[i]);
        return std::clamp(total, 0.0f, 1.0f);
    }

    bool any(const InputBinding* bindings, std::size_t count) const {
        for (std::size_t i = 0; i < count; i++) {
            if (pressed(bindings[i])) return true;
        }
        return false;
    }

    // The two slots of one game input of a profile, each read whole.
    static std::array<InputBinding, 2> slots(std::int32_t profile, GameInput input) {
        // The array is indexed without a range check, so callers rule out a negative profile
        // before they come here.
        const auto& m = get_profile(profile).mappings[static_cast<std::size_t>(input)];
        return {load_binding(m[0]), load_binding(m[1])};
    }
    float sum_of(std::int32_t profile, GameInput input) const {
        const auto s = slots(profile, input);
        return sum(s.data(), s.size());
    }
    bool pressed_in(std::int32_t profile, GameInput input) const {
        const auto s = slots(profile, input);
        return any(s.data(), s.size());
    }
    // Adds bits and clears none, so a controller and a keyboard profile can fill the same mask.
    // The caller sets the starting value.
    void accumulate(std::int32_t profile, std::uint16_t& buttons) const {
        if (profile < 0) return;
        for (const PadRow& row : pad_rows) {
            if (pressed_in(profile, row.input)) buttons |= row.bit;
        }
    }

private:
    // Reused by every read on this thread, so that a pad read allocates nothing.
    static std::vector<SDL_GameController*>& controllers() {
        static thread_local std::vector<SDL_GameController*> list;
        return list;
    }
    const detail::PadState& pad_ = pad();
    std::unique_lock<std::mutex> lock_;
};

// Gives -1 for a device the player has no profile for. In single-player mode both players share
// the controller profile, but the keyboard belongs to player 0 alone.
void choose_profiles(std::int32_t player, std::int32_t& controller_profile, std::int32_t& keyboard_profile) {
    if (is_single_player_mode()) {
        controller_profile = get_sp_controller_profile();
        keyboard_profile = player == 0 ? get_sp_keyboard_profile() : -1;
    } else if (player >= 0 && static_cast<std::size_t>(player) < max_player_count) {
        controller_profile = get_player_profile(player, DeviceKind::Controller);
        keyboard_profile = get_player_profile(player, DeviceKind::Keyboard);
    } else {
        controller_profile = keyboard_profile = -1;
    }
    // The player table starts at profile 0 for everyone, which does not exist
    // until the controls file has been loaded.
    const std::int32_t count = get_profile_count();
    // With no profiles loaded the count is 0, so index 0 becomes -1 and the readers skip it.
    if (controller_profile >= count) controller_profile = -1;
    if (keyboard_profile >= count) keyboard_profile = -1;
}

} // namespace

void poll_inputs() {
    detail::PadState& p = pad();
    // SDL owns this array and keeps updating it as events are processed; what is stored here is
    // the pointer and length, not a copy of the keys.
    p.keyboard_state = SDL_GetKeyboardState(&p.keyboard_length);
    p.modifier_state = static_cast<std::uint32_t>(SDL_GetModState());
    // Reading and clearing the latch in one atomic step keeps a click that arrives in between for
    // the next poll. A click pressed and released between two polls thus still shows up in one of
    // them.
    p.mouse_buttons = SDL_GetMouseState(nullptr, nullptr) | p.latched_clicks.exchange(0);

    // Filled under the mutex and closed after it is released, so that closing a device does not
    // hold up readers waiting for the lock.
    std::vector<SDL_GameController*> closing;
    {
        auto& t = detail::controller_table();
        std::lock_guard lock(t.mutex);
        t.connected.clear();
        for (const auto& [id, record] : t.records) {
            if (record.controller != nullptr) t.connected.push_back(record.controller);
        }
        // Removed before this poll, so no longer in the list that readers walk.
        // A handle a player slot still holds stays open (confirming or
        // scanning reads it) until no slot does.
        std::vector<SDL_GameController*> held;
        for (SDL_GameController* c : t.to_close) (detail::is_held_by_a_player(c) ? held : closing).push_back(c);
        // What is still held is tried again at the next poll. The handles in closing drop out of
        // to_close here, so none is closed twice.
        t.to_close.swap(held);
    }
    for (SDL_GameController* c : closing) SDL_GameControllerClose(c);
}

bool get_n64_input(std::int32_t player, std::uint16_t* buttons, float* x, float* y) {
    // While the UI takes input the pad reads as untouched, yet the result stays true; false is
    // what service_get_input gives for a port nobody drives.
    if (is_ui_taking_input()) {
        *buttons = 0;
        *x = 0.0f;
        *y = 0.0f;
        return true;
    }
    std::int32_t controller_profile = -1, keyboard_profile = -1;
    choose_profiles(player, controller_profile, keyboard_profile);

    const DeviceRead read(player);
    std::uint16_t mask = 0;
    read.accumulate(controller_profile, mask);
    read.accumulate(keyboard_profile, mask);

    float sx = 0.0f, sy = 0.0f;
    if (controller_profile >= 0) {
        // Opposite directions subtract, so holding both fully cancels to 0.
        sx = read.sum_of(controller_profile, GameInput::X_AXIS_POS) -
             read.sum_of(controller_profile, GameInput::X_AXIS_NEG);
        sy = read.sum_of(controller_profile, GameInput::Y_AXIS_POS) -
             read.sum_of(controller_profile, GameInput::Y_AXIS_NEG);
    }
    // Applied before the keyboard is added, so the deadzone shapes the controller profile's stick
    // and leaves keys alone. Even a deadzone of 100 percent, which zeroes the stick, lets a key
    // give a full 1.
    apply_joystick_deadzone(sx, sy, &sx, &sy);
    if (keyboard_profile >= 0) {
        sx +=
            read.sum_of(keyboard_profile, GameInput::X_AXIS_POS) - read.sum_of(keyboard_profile, GameInput::X_AXIS_NEG);
        sy +=
            read.sum_of(keyboard_profile, GameInput::Y_AXIS_POS) - read.sum_of(keyboard_profile, GameInput::Y_AXIS_NEG);
    }
    *buttons = mask;
    *x = std::clamp(sx, -1.0f, 1.0f);
    *y = std::clamp(sy, -1.0f, 1.0f);
    return true;
}

bool is_game_input_pressed(std::int32_t player, GameInput input) {
    if (is_ui_taking_input()) return false;
    std::int32_t controller_profile = -1, keyboard_profile = -1;
    choose_profiles(player, controller_profile, keyboard_profile);
    const DeviceRead read(player);
    // The sign is tested first because pressed_in does not check it.
    if (controller_profile >= 0 && read.pressed_in(controller_profile, input)) return true;
    return keyboard_profile >= 0 && read.pressed_in(keyboard_profile, input);
}

// Reads the player's devices with the caller's own bindings, without looking at profiles or at
// whether the UI is taking input. The temporary, and with it the lock, lasts until the sum is
// done.
float sum_binding_values(std::int32_t player, const InputBinding* bindings, std::size_t count) {
    return DeviceRead(player).sum(bindings, count);
}

bool any_binding_pressed(std::int32_t player, const InputBinding* bindings, std::size_t count) {
    return DeviceRead(player).any(bindings, count);
}

void accumulate_n64_buttons(std::int32_t player, std::int32_t profile, std::uint16_t* buttons) {
    if (profile < 0) return;
    DeviceRead(player).accumulate(profile, *buttons);
}

bool get_controller_button(std::int32_t player, std::int32_t button) {
    // Ids that name no button are answered without the lock.
    if (button < 0 || (button > 20 && button < raw_button_base)) return false;
    return DeviceRead(player).button(button);
}

float get_controller_axis(std::int32_t player, std::int32_t axis) {
    if (std::llabs(std::int64_t{axis}) > 6) return 0.0f;
    return DeviceRead(player).axis(axis);
}

// Works on x and y separately. With a setting of 20, 0.1 gives 0, 0.6 gives (0.6 - 0.2) / 0.8 =
// 0.5 and 1 stays 1, so motion starts from zero at the edge without a jump. x and y are copies, so
// the outputs may be the same variables the caller passed in.
void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y) {
    const float d = static_cast<float>(detail::settings().get_joystick_deadzone()) / 100.0f;
    auto one = [d](float v) {
        // A deadzone of the whole range leaves nothing to rescale into.
        if (d >= 1.0f || d > std::fabs(v)) return 0.0f;
        return v > 0.0f ? (v - d) / (1.0f - d) : (v + d) / (1.0f - d);
    };
    *out_x = one(x);
    *out_y = one(y);
}

bool is_ui_taking_input() { return detail::ui().is_context_taking_input(); }

bool is_capturing_input() { return is_waiting_for_players() || is_scanning_input(); }

// Tests the same combination that DeviceRead::pressed withholds from the game, but on the caller's
// values instead of the polled ones.
bool is_alt_enter(std::int32_t scancode, std::uint32_t modifiers) {
    return scancode == SDL_SCANCODE_RETURN && (modifiers & alt_mask) != 0;
}

// poll_inputs collects the latch. The atomic OR keeps clicks of other buttons already waiting
// there.
void latch_mouse_button(std::int32_t button) {
    // Bit button - 1 of a 32-bit mask; anything else would shift past it.
    if (button < 1 || button > 32) return;
    pad().latched_clicks.fetch_or(1u << (button - 1));
}

void set_background_input(bool on) { SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, on ? "1" : "0"); }

// A negative id means no second player; in single-player mode player 0 then reads all connected
// controllers again.
void set_second_player_controller(SDL_JoystickID instance_id) { pad().second_player.exchange(instance_id); }
SDL_JoystickID get_second_player_controller() { return pad().second_player.load(); }

// Looks at the 21 standard buttons, not at raw buttons or axes, and returns the first match in
// list order or -1.
SDL_JoystickID find_other_controller_pressing_button(SDL_JoystickID instance_id) {
    auto& t = detail::controller_table();
    std::lock_guard lock(t.mutex);
    for (SDL_GameController* c : t.connected) {
        const SDL_JoystickID id = instance_id_of(c);
        if (id == instance_id) continue;
        for (int b = 0; b <= 20; b++) {
            if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b)) != 0) return id;
        }
    }
    return -1;
}

// Answers from the list of the last poll, so a controller plugged in since then is not found yet.
bool is_controller_connected(SDL_JoystickID instance_id) {
    auto& t = detail::controller_table();
    std::lock_guard lock(t.mutex);
    return std::any_of(t.connected.begin(), t.connected.end(),
                       [&](SDL_GameController* c) { return instance_id_of(c) == instance_id; });
}

std::size_t get_controller_count() {
    auto& t = detail::controller_table();
    std::lock_guard lock(t.mutex);
    return t.connected.size();
}

// Relaxed order is enough because the flag announces no other data. The motor follows at the next
// update_rumble.
void set_rumble(std::int32_t port, bool on) {
    if (port < 0 || static_cast<std::size_t>(port) >= rumble_port_count) return;
    pad().rumble_on[static_cast<std::size_t>(port)].store(on ? 1 : 0, std::memory_order_relaxed);
}

// This is the ramp level from 0 to 1, before update_rumble shapes it and applies the strength
// setting.
float get_rumble_level(std::int32_t port) {
    if (port < 0 || static_cast<std::size_t>(port) >= rumble_port_count) return 0.0f;
    return pad().rumble_level[static_cast<std::size_t>(port)];
}

void update_rumble() {
    InputSettings& s = detail::settings();
    if (!s.has_rumble_strength_option()) return;
    detail::PadState& motors = pad();
    const std::size_t ports = is_single_player_mode()
                                  ? 1
                                  : static_cast<std::size_t>(std::min<std::uint64_t>(get_assigned_player_count(), 128));
    for (std::size_t p = 0; p < ports; p++) {
        float& level = motors.rumble_level[p];
        if (motors.rumble_on[p].load(std::memory_order_relaxed) == 1) {
            // A call adds 0.17, so a rise from 0 reaches the cap at the sixth call.
            level = std::min(level + 0.17f, 1.0f);
        } else {
            // Falls by a share of the level, from 1 to 0.91 and then 0.8272. The fixed 0.01 makes
            // it arrive at 0 instead of creeping towards it.
            level = std::max(level * 0.92f - 0.01f, 0.0f);
        }
        // Eases both ends of the ramp: 0, 0.5 and 1 map to themselves, while 0.17 drops to about
        // 0.077.
        const float shaped = level * level * (3.0f - 2.0f * level);
        const double k = s.get_rumble_strength() * 65535.0 / 100.0;
        // A strength of 100 at full level gives 65535, the largest Uint16, so the setting has to
        // stay within 0 to 100. A strength of 50 gives 32767.5, cut to 32767.
        const auto intensity = static_cast<Uint16>(static_cast<std::int64_t>(k * shaped));

        auto& t = detail::controller_table();
        std::lock_guard lock(t.mutex);
        auto rumble = [&](SDL_GameController* c) {
            ControllerState& record = t.records[instance_id_of(c)];
            if (record.rumble_unsupported) return;
            // Drives the high-frequency motor alone. The duration is in milliseconds and far
            // longer than the gap between calls; a new call replaces the running effect, so an
            // intensity of 0 stops it. After one failure the controller is marked and skipped from
            // then on.
            if (SDL_JoystickRumble(SDL_GameControllerGetJoystick(c), 0, intensity, 1000000) != 0) {
                record.rumble_unsupported = true;
            }
        };
        // In single-player mode the level of port 0 drives all connected controllers.
        if (is_single_player_mode()) {
            for (SDL_GameController* c : t.connected) rumble(c);
        } else {
            SDL_GameController* assigned = get_player_slot(static_cast<std::int32_t>(p), false)->controller.load();
            if (assigned != nullptr &&
                std::find(t.connected.begin(), t.connected.end(), assigned) != t.connected.end()) {
                rumble(assigned);
            }
        }
    }
}

namespace {

// For a port nobody drives it returns false and leaves the outputs untouched, since && skips the
// read.
bool service_get_input(int port, std::uint16_t* buttons, float* x, float* y) {
    bool driven = port == 0;
    if (is_single_player_mode()) {
        driven = driven || (port == 1 && get_second_player_controller() >= 0);
    } else {
        // Replaces the starting value, so even port 0 needs an assigned player here. With two
        // assigned, ports 0 and 1 are driven.
        driven = port >= 0 && static_cast<std::uint64_t>(port) < get_assigned_player_count();
    }
    return driven && get_n64_input(port, buttons, x, y);
}

void service_set_rumble(int port, bool on) { set_rumble(port, on); }

} // namespace

omnivale::input::Callbacks make_controller_service_callbacks() {
    omnivale::input::Callbacks callbacks;
    callbacks.poll_input = &poll_inputs;
    callbacks.get_input = &service_get_input;
    callbacks.set_rumble = &service_set_rumble;
    return callbacks;
}

} // namespace tarnixinput
