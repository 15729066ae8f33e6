/*
 * Stores the input profiles, the two binding slots each has per game input, the default mappings
 * and the profile chosen for each player and device. Profiles are addressed by the index
 * add_profile returns; finding one by key, or adding one, takes the table's mutex. Bindings are
 * read and written through load_binding and store_binding without that lock. Default mappings can
 * be replaced only until the first lookup, which any reset to defaults also performs.
 */
#include <tarnixinput/profiles.h>

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "binding_slot.h"
#include "input_state.h"

namespace tarnixinput {

namespace {

using B = InputBinding;
constexpr B key(std::int32_t scancode) { return {InputType::Keyboard, scancode}; }
constexpr B button(std::int32_t id) { return {InputType::ControllerButton, id}; }
// Two directions of one axis share a number and differ in sign: X_AXIS_NEG is -1 and X_AXIS_POS is
// 1.
constexpr B axis(std::int32_t id) { return {InputType::ControllerAxis, id}; }

using Registry = detail::DefaultMappings;

} // namespace

namespace detail {

// Every input gets a single key here, so a reset to these defaults empties the second slot. One
// key may serve a game input and a menu input at once, as 40 does for START and ACCEPT_MENU.
DefaultMappings build_keyboard_defaults() {
    using G = GameInput;
    return {
        {G::Y_AXIS_POS, {key(26)}},
        {G::Y_AXIS_NEG, {key(22)}},
        {G::X_AXIS_NEG, {key(4)}},
        {G::X_AXIS_POS, {key(7)}},
        {G::A, {key(44)}},
        {G::B, {key(225)}},
        {G::Z, {key(20)}},
        {G::L, {key(8)}},
        {G::R, {key(21)}},
        {G::START, {key(40)}},
        {G::C_UP, {key(82)}},
        {G::C_DOWN, {key(81)}},
        {G::C_LEFT, {key(80)}},
        {G::C_RIGHT, {key(79)}},
        {G::DPAD_UP, {key(12)}},
        {G::DPAD_DOWN, {key(14)}},
        {G::DPAD_LEFT, {key(13)}},
        {G::DPAD_RIGHT, {key(15)}},
        {G::TOGGLE_MENU, {key(41)}},
        {G::ACCEPT_MENU, {key(40)}},
        {G::BACK_MENU, {key(106)}},
        {G::APPLY_MENU, {key(9)}},
        {G::TAB_LEFT_MENU, {key(107)}},
        {G::TAB_RIGHT_MENU, {key(108)}},
    };
}

// The order within an entry is the slot order: for C_UP, axis -4 goes to slot 0 and button 8 to
// slot 1.
DefaultMappings build_controller_defaults() {
    using G = GameInput;
    return {
        {G::Y_AXIS_POS, {axis(-2)}},
        {G::Y_AXIS_NEG, {axis(2)}},
        {G::X_AXIS_NEG, {axis(-1)}},
        {G::X_AXIS_POS, {axis(1)}},
        {G::A, {button(0)}},
        {G::B, {button(2)}},
        {G::Z, {axis(5)}},
        {G::L, {button(9)}},
        {G::R, {axis(6)}},
        {G::START, {button(6)}},
        {G::C_UP, {axis(-4), button(8)}},
        {G::C_DOWN, {axis(4), button(10)}},
        {G::C_LEFT, {axis(-3), button(3)}},
        {G::C_RIGHT, {axis(3), button(1)}},
        {G::DPAD_UP, {button(11)}},
        {G::DPAD_DOWN, {button(12)}},
        {G::DPAD_LEFT, {button(13)}},
        {G::DPAD_RIGHT, {button(14)}},
        {G::TOGGLE_MENU, {button(4)}},
        {G::ACCEPT_MENU, {button(0)}},
        {G::BACK_MENU, {button(2)}},
        {G::APPLY_MENU, {button(3), button(6)}},
        {G::TAB_LEFT_MENU, {button(9)}},
        {G::TAB_RIGHT_MENU, {button(10)}},
    };
}

} // namespace detail

namespace {

using detail::ProfileTable;

ProfileTable& table() { return detail::state().profiles; }

// get_default_mapping returns a reference, so its empty answer needs an object that outlives the
// call.
const std::vector<InputBinding> empty_list;

// The index is not checked here. The -1 that find_profile gives for an unknown key must be caught
// by the caller, since the cast turns it into a huge number.
InputProfile& profile_at(std::int32_t profile) { return table().profiles[static_cast<std::size_t>(profile)]; }

std::array<InputBinding, 2>& slots_of(std::int32_t profile, GameInput input) {
    return profile_at(profile).mappings.at(static_cast<std::size_t>(input));
}

void set_default_mapping(Registry& registry, GameInput input, const std::vector<InputBinding>& bindings) {
    // get_default_mapping hands out references to the stored lists. Replacing a list after that
    // would change it under whoever still holds the reference, so a late call throws.
    if (table().defaults_used.load()) {
        throw std::runtime_error("Cannot set default mapping after it has been used.");
    }
    registry[input] = bindings;
}

} // namespace

// A slot of 2 or more yields one scratch binding shared by all callers, so a write to it reaches
// no profile. The profile and input must be valid even then, because they are looked up first.
InputBinding& get_input_binding(std::int32_t profile, GameInput input, std::size_t slot) {
    auto& slots = slots_of(profile, input);
    return slot < 2 ? slots[slot] : table().scratch;
}

InputBinding load_input_binding(std::int32_t profile, GameInput input, std::size_t slot) {
    return load_binding(get_input_binding(profile, input, slot));
}

// A slot of 2 or more is ignored.
void set_input_binding(std::int32_t profile, GameInput input, std::size_t slot, InputBinding binding) {
    auto& slots = slots_of(profile, input);
    if (slot < 2) store_binding(slots[slot], binding);
}

// The slots are emptied by two separate stores, so a concurrent reader may find the first empty
// and the second still bound.
void clear_input_bindings(std::int32_t profile, GameInput input) {
    auto& slots = slots_of(profile, input);
    store_binding(slots[0], {});
    store_binding(slots[1], {});
}

// Overwrites both slots: missing defaults become empty bindings and a third or later default is
// not used. A device kind without defaults therefore clears the input.
void reset_input_to_default(std::int32_t profile, DeviceKind kind, GameInput input) {
    const auto& defaults = get_default_mapping(kind, input);
    auto& slots = slots_of(profile, input);
    store_binding(slots[0], defaults.size() > 0 ? defaults[0] : InputBinding{});
    store_binding(slots[1], defaults.size() > 1 ? defaults[1] : InputBinding{});
}

void reset_profile_to_defaults(std::int32_t profile, DeviceKind kind) {
    // Relies on the GameInput values running from 0 to game_input_count - 1 without gaps.
    for (std::size_t i = 0; i < game_input_count; i++) reset_input_to_default(profile, kind, GameInput(i));
}

std::int32_t add_profile(const std::string& key, const std::string& name, DeviceKind kind, bool custom) {
    ProfileTable& t = table();
    std::lock_guard lock(t.mutex);
    // A known key returns its existing index, and the name, kind and custom flag passed in are
    // then ignored. The lookup and the append share one lock, so two threads adding the same key
    // get the same profile.
    if (auto it = t.index_by_key.find(key); it != t.index_by_key.end()) return it->second;
    const auto index = static_cast<std::int32_t>(t.profiles.append([&](InputProfile& p) {
        p.key = key;
        p.name = name;
        p.device = kind;
        p.mappings = {};
        p.custom = custom;
    }));
    t.index_by_key.emplace(key, index);
    // Only custom profiles enter the per-device lists; the others are reached by key or index.
    if (custom && kind == DeviceKind::Keyboard) t.custom_keyboard.push_back(index);
    if (custom && kind == DeviceKind::Controller) t.custom_controller.push_back(index);
    return index;
}

std::int32_t find_profile(const std::string& key) {
    ProfileTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.index_by_key.find(key);
    return it == t.index_by_key.end() ? -1 : it->second;
}

std::int32_t get_profile_count() { return static_cast<std::int32_t>(table().profiles.size()); }
const InputProfile& get_profile(std::int32_t profile) { return profile_at(profile); }
const std::string& get_profile_name(std::int32_t profile) { return profile_at(profile).name; }

// Returns a copy made under the lock, so the caller can walk it while another thread adds
// profiles.
std::vector<std::int32_t> get_profiles_for_device(DeviceKind kind) {
    ProfileTable& t = table();
    std::lock_guard lock(t.mutex);
    if (kind == DeviceKind::Keyboard) return t.custom_keyboard;
    if (kind == DeviceKind::Controller) return t.custom_controller;
    return {};
}

std::int32_t get_sp_keyboard_profile() { return table().sp_keyboard.load(); }
std::int32_t get_sp_controller_profile() { return table().sp_controller.load(); }

void set_sp_profiles(std::int32_t keyboard_profile, std::int32_t controller_profile) {
    table().sp_keyboard.store(keyboard_profile);
    table().sp_controller.store(controller_profile);
}

// Player 0 gets the key "keyboard_mp_player_0" and the name "Keyboard (Player 1)". The profile is
// not custom, so get_profiles_for_device does not list it.
std::int32_t get_or_create_player_keyboard_profile(std::int32_t player) {
    const std::string key = "keyboard_mp_player_" + std::to_string(player);
    std::int32_t index = find_profile(key);
    if (index < 0) {
        // The lock is released between the search and this call. If another thread adds the key
        // meanwhile, add_profile finds it and returns that index.
        index = add_profile(key, "Keyboard (Player " + std::to_string(player + 1) + ")", DeviceKind::Keyboard, false);
    }
    InputProfile& profile = profile_at(index);
    // Decides by content and not by whether the profile was just made: an existing profile whose
    // slots are all None is filled again, while a single remaining binding prevents the copy.
    bool all_none = true;
    for (const auto& slots : profile.mappings) {
        for (const auto& slot : slots) all_none = all_none && load_binding(slot).input_type == InputType::None;
    }
    const std::int32_t sp = get_sp_keyboard_profile();
    // A negative index means no single-player keyboard profile is set, and the player's profile
    // then stays empty. Otherwise the bindings are copied, so later edits to one profile do not
    // show in the other.
    if (all_none && sp >= 0) {
        const InputProfile& source = profile_at(sp);
        for (std::size_t i = 0; i < game_input_count; i++) {
            for (std::size_t s = 0; s < 2; s++)
                store_binding(profile.mappings[i][s], load_binding(source.mappings[i][s]));
        }
    }
    return index;
}

// The device kind serves as the second array index, so kinds other than these two are turned away
// before the access. The player number is not checked. A profile of -1 stands for none.
void set_player_profile(std::int32_t player, std::int32_t profile, DeviceKind kind) {
    if (kind != DeviceKind::Controller && kind != DeviceKind::Keyboard) return;
    table().players[static_cast<std::size_t>(player)][static_cast<std::size_t>(kind)].store(profile);
}

std::int32_t get_player_profile(std::int32_t player, DeviceKind kind) {
    if (kind != DeviceKind::Controller && kind != DeviceKind::Keyboard) return -1;
    return table().players[static_cast<std::size_t>(player)][static_cast<std::size_t>(kind)].load();
}

const std::vector<InputBinding>& get_default_mapping(DeviceKind kind, GameInput input) {
    ProfileTable& t = table();
    // Set before the search, so even a lookup that finds nothing closes the defaults to further
    // changes.
    t.defaults_used.store(true);
    const Registry* registry = kind == DeviceKind::Keyboard     ? &t.keyboard_defaults
                               : kind == DeviceKind::Controller ? &t.controller_defaults
                                                                : nullptr;
    if (registry == nullptr) return empty_list;
    auto it = registry->find(input);
    return it == registry->end() ? empty_list : it->second;
}

// Must be called before the first default lookup or profile reset; afterwards it throws
// std::runtime_error.
void set_default_controller_mapping(GameInput input, const std::vector<InputBinding>& bindings) {
    set_default_mapping(table().controller_defaults, input, bindings);
}

void set_default_keyboard_mapping(GameInput input, const std::vector<InputBinding>& bindings) {
    set_default_mapping(table().keyboard_defaults, input, bindings);
}

} // namespace tarnixinput
