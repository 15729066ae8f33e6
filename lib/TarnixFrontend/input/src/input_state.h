#pragma once

// Everything input mapping remembers between calls, in one object: the
// controllers, the profiles, the players, the binding scan, the event pump's and
// the pad reader's state. The functions reach it through state(): the process's
// own, made on first use and kept until the process ends, or the one a test puts
// in its place for its length (platform::FreshState<InputState>).

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <platform/module_state.h>

#include <tarnixinput/controllers.h>
#include <tarnixinput/events.h>
#include <tarnixinput/game_input.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include "controller_table.h"
#include "stable_list.h"

namespace tarnixinput::detail {

// Identities tied to profiles; records never move.
struct KnownControllers {
    std::mutex mutex; // guards the index and serialises appends
    StableList<KnownController> list;
    std::unordered_map<std::uint64_t, std::int32_t> index_by_hash;
};

using DefaultMappings = std::unordered_map<GameInput, std::vector<InputBinding>>;
DefaultMappings build_keyboard_defaults();
DefaultMappings build_controller_defaults();

struct ProfileTable {
    // Guards appends, the key index and the custom lists; never held while
    // reading bindings.
    std::mutex mutex;
    StableList<InputProfile> profiles;
    std::unordered_map<std::string, std::int32_t> index_by_key;
    std::vector<std::int32_t> custom_controller;
    std::vector<std::int32_t> custom_keyboard;
    // [player][DeviceKind]
    std::array<std::array<std::atomic<std::int32_t>, 2>, max_player_count> players{};
    std::atomic<std::int32_t> sp_keyboard{-1};
    std::atomic<std::int32_t> sp_controller{-1};
    InputBinding scratch;

    DefaultMappings keyboard_defaults = build_keyboard_defaults();
    DefaultMappings controller_defaults = build_controller_defaults();
    std::atomic<bool> defaults_used{false};
};

// Main thread only.
struct EventPumpState {
    bool quit_requested = false;
    bool game_started_hook_done = false;
    MouseCaptureCallback mouse_capture_callback = nullptr;
    std::vector<std::u16string> dropped_files;
    // Controllers met in single-player mode, given profiles when it ends.
    std::unordered_map<std::uint64_t, ControllerIdentity> recorded_controllers;
};

struct PadState {
    // The last poll's snapshot, written and read by the poll's thread.
    const Uint8* keyboard_state = nullptr;
    int keyboard_length = 0;
    std::uint32_t modifier_state = 0;
    std::uint32_t mouse_buttons = 0;

    // Clicks the main thread latched for the next poll.
    std::atomic<std::uint32_t> latched_clicks{0};
    std::atomic<SDL_JoystickID> second_player{-1};
    std::array<std::atomic<std::uint8_t>, rumble_port_count> rumble_on{};
    // Stepped by the VI thread.
    std::array<float, rumble_port_count> rumble_level{};
};

struct PlayerTable {
    std::array<PlayerSlot, max_player_count> slots;
    std::atomic<std::uint64_t> count{0};
};

// Written on the main and UI threads, read by the game threads; every field is
// atomic.
struct PlayerTables {
    PlayerTable current;
    PlayerTable pending;
    std::atomic<bool> single_player{false};
    std::atomic<bool> assignment_active{false};
    std::atomic<bool> close_requested{false};
};

// The binding scan's one word (scan.cpp packs it), idle and not finished.
std::uint64_t idle_scan_word();

struct InputState {
    ControllerTable controllers;
    KnownControllers known;
    ProfileTable profiles;
    EventPumpState events;
    PadState pad;
    PlayerTables players;
    std::atomic<std::uint64_t> scan{idle_scan_word()};
};

inline InputState& state() { return platform::current<InputState>(); }

} // namespace tarnixinput::detail
