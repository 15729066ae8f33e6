#pragma once

// Input profiles (two bindings per game input for one kind of device), the
// profile each player uses, and the default mappings profiles reset from.
//
// Threads: profiles are appended on the main thread (start-up, hot-plug) and
// the UI's thread (player assignment) while the game thread reads bindings.
// Profiles live in records that never move, so an index and a reference stay
// valid; appends and key lookups take the table's lock, binding reads do not.
// Every binding slot is stored and read whole (atomically) by these
// operations, and every player-table entry is an atomic word.

#include <cstdint>
#include <string>
#include <vector>

#include <tarnixinput/game_input.h>

namespace tarnixinput {

enum class DeviceKind : std::uint32_t { Controller = 0, Keyboard = 1 };

inline constexpr std::size_t max_player_count = 128;

struct InputProfile {
    std::string key;
    std::string name;
    DeviceKind device = DeviceKind::Controller;
    std::array<std::array<InputBinding, 2>, game_input_count> mappings{};
    bool custom = false;
};

// Bindings. Profile indices must be ones this file returned; game inputs of 27
// and above throw std::out_of_range.
// Slots 0 and 1 are the profile's; slot 2 and above is one scratch binding
// outside every profile.
InputBinding& get_input_binding(std::int32_t profile, GameInput input, std::size_t slot);
// A whole-slot read of slot 0 or 1 (the scratch binding for 2 and above).
InputBinding load_input_binding(std::int32_t profile, GameInput input, std::size_t slot);
void set_input_binding(std::int32_t profile, GameInput input, std::size_t slot, InputBinding binding);
void clear_input_bindings(std::int32_t profile, GameInput input);
void reset_input_to_default(std::int32_t profile, DeviceKind kind, GameInput input);
void reset_profile_to_defaults(std::int32_t profile, DeviceKind kind);

// Profiles.
std::int32_t add_profile(const std::string& key, const std::string& name, DeviceKind kind, bool custom);
std::int32_t find_profile(const std::string& key);
std::int32_t get_profile_count();
// The record of an index below get_profile_count(); it never moves.
const InputProfile& get_profile(std::int32_t profile);
const std::string& get_profile_name(std::int32_t profile);
std::vector<std::int32_t> get_profiles_for_device(DeviceKind kind);
std::int32_t get_sp_keyboard_profile();
std::int32_t get_sp_controller_profile();
// Set by the controls file once it has added the two built-in profiles.
void set_sp_profiles(std::int32_t keyboard_profile, std::int32_t controller_profile);
std::int32_t get_or_create_player_keyboard_profile(std::int32_t player);

// Players 0 to 127.
void set_player_profile(std::int32_t player, std::int32_t profile, DeviceKind kind);
std::int32_t get_player_profile(std::int32_t player, DeviceKind kind);

// Default mappings. The setters throw std::runtime_error once any default has
// been read.
const std::vector<InputBinding>& get_default_mapping(DeviceKind kind, GameInput input);
void set_default_controller_mapping(GameInput input, const std::vector<InputBinding>& bindings);
void set_default_keyboard_mapping(GameInput input, const std::vector<InputBinding>& bindings);

} // namespace tarnixinput
