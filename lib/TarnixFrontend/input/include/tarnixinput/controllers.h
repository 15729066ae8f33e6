#pragma once

// Opened game controllers by SDL joystick instance id, and the known-controller
// list that ties a controller identity (serial and GUID numbers) to a profile.
//
// Threads: the controller table is guarded by the controller mutex (every
// function here that touches it takes it). The known-controller list is
// appended on the main thread and read on the UI's thread; its records never
// move and its index has a lock of its own.

#include <atomic>
#include <cstdint>
#include <string>

#include <SDL.h>

namespace tarnixinput {

struct ControllerState {
    SDL_GameController* controller = nullptr;
    bool rumble_unsupported = false; // set once SDL_JoystickRumble failed
};

struct ControllerIdentity {
    std::uint64_t hash = 0; // XXH3-64 of vendor, product, version, crc16; 0 for the empty identity
    std::string serial;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t version = 0;
    std::uint32_t crc16 = 0;
};

struct KnownController {
    ControllerIdentity identity; // not changed once appended
    std::atomic<std::int32_t> profile{-1};
};

// Main thread: the caller opened the controller; a second call for the same
// id replaces the handle.
void add_controller(SDL_JoystickID instance_id, SDL_GameController* controller);
// Main thread: erases the record. The handle stays open until the next
// poll_inputs, which closes it once no reader can still hold it.
void remove_controller(SDL_JoystickID instance_id);
SDL_GameController* get_controller_by_instance_id(SDL_JoystickID instance_id);

ControllerIdentity get_controller_identity(SDL_GameController* controller);
// The hash of the four GUID numbers, as stored in an identity.
std::uint64_t hash_controller_numbers(std::uint32_t vendor, std::uint32_t product, std::uint32_t version,
                                      std::uint32_t crc16);
std::int32_t find_controller(const ControllerIdentity& identity);
std::int32_t set_controller_profile(const ControllerIdentity& identity, std::int32_t profile);
std::int32_t get_controller_profile(SDL_GameController* controller);
std::string make_device_key(const ControllerIdentity& identity);

std::int32_t get_known_controller_count();
// A record below get_known_controller_count(); it never moves.
const KnownController& get_known_controller(std::int32_t index);

} // namespace tarnixinput
