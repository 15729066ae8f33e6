/*
 * Holds one input scan, the wait for a binding, packed into a single atomic word, so each load
 * sees fields that belong together. Starting a scan stores a scanning word; finishing writes the
 * binding to the player's profile and then swaps in an idle word marked finished, while cancelling
 * stores that idle word with no binding written. The finished mark stays until it is cleared or a
 * new scan starts.
 */
#include <tarnixinput/scan.h>

#include <atomic>

#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include "input_state.h"

namespace tarnixinput {

namespace {

// One word: player (bits 0-31), game input (32-39), slot (40-47, signed),
// device kind (48-55), scanning (56), finished (57).
struct ScanState {
    std::int32_t player = -1;
    // The count itself means "no game input", so it has to fit in eight bits too.
    std::uint32_t game_input = game_input_count;
    std::int32_t slot = -1;
    std::uint32_t device_kind = 2;
    bool scanning = false;
    bool finished = false;

    std::uint64_t pack() const {
        // The casts to unsigned stop sign extension: player -1 packs as 0xFFFFFFFF and slot -1 as
        // 0xFF, where a plain widening would set every higher field.
        return std::uint64_t{static_cast<std::uint32_t>(player)} | std::uint64_t{game_input & 0xFF} << 32 |
               std::uint64_t{static_cast<std::uint8_t>(slot)} << 40 | std::uint64_t{device_kind & 0xFF} << 48 |
               std::uint64_t{scanning} << 56 | std::uint64_t{finished} << 57;
    }
    static ScanState unpack(std::uint64_t word) {
        ScanState s;
        s.player = static_cast<std::int32_t>(static_cast<std::uint32_t>(word));
        s.game_input = static_cast<std::uint32_t>(word >> 32) & 0xFF;
        // Going through int8_t restores the sign, so 0xFF reads as -1 again; a slot above 127
        // would come back negative.
        s.slot = static_cast<std::int8_t>(word >> 40);
        s.device_kind = static_cast<std::uint32_t>(word >> 48) & 0xFF;
        s.scanning = ((word >> 56) & 1) != 0;
        s.finished = ((word >> 57) & 1) != 0;
        return s;
    }
};

ScanState idle(bool finished) {
    ScanState s;
    s.finished = finished;
    return s;
}

std::atomic<std::uint64_t>& scan_word() { return detail::state().scan; }

ScanState current() { return ScanState::unpack(scan_word().load()); }

} // namespace

std::uint64_t detail::idle_scan_word() { return idle(false).pack(); }

void start_input_scan(std::int32_t player, GameInput input, std::int32_t slot, std::uint32_t device_kind) {
    // One store replaces whatever scan was running and also drops an old finished mark.
    ScanState s;
    s.player = player;
    // A value that does not fit the word reads as no game input.
    s.game_input =
        static_cast<std::uint32_t>(input) <= game_input_count ? static_cast<std::uint32_t>(input) : game_input_count;
    s.slot = slot;
    s.device_kind = device_kind;
    s.scanning = true;
    scan_word().store(s.pack());
}

void cancel_input_scan() { scan_word().store(idle(true).pack()); }

void finish_input_scan(InputBinding binding) {
    std::atomic<std::uint64_t>& shared = scan_word();
    std::uint64_t word = shared.load();
    const ScanState s = ScanState::unpack(word);
    // Without a running scan the binding is dropped and the finished mark stays as it was.
    if (!s.scanning) return;
    const bool valid_player = s.player >= 0 && static_cast<std::size_t>(s.player) < max_player_count;
    // A profile of -1 skips the write below, yet the scan still ends as finished.
    const std::int32_t profile =
        valid_player ? get_player_profile(s.player, static_cast<DeviceKind>(s.device_kind)) : -1;
    if (profile >= 0 && profile < get_profile_count() && s.game_input < game_input_count && s.slot >= 0) {
        set_input_binding(profile, GameInput(s.game_input), static_cast<std::size_t>(s.slot), binding);
    }
    // Ends only the scan the binding was for; a scan restarted meanwhile goes on.
    shared.compare_exchange_strong(word, idle(true).pack());
}

// Each getter loads the word anew, so two calls in a row may describe different scans.
bool is_scanning_input() { return current().scanning; }
std::uint32_t get_scan_device_kind() { return current().device_kind; }
GameInput get_scan_game_input() { return GameInput(current().game_input); }
std::int32_t get_scan_player() { return current().player; }
std::int32_t get_scan_slot() { return current().slot; }
bool was_scan_finished() { return current().finished; }

void clear_scan_finished() {
    std::atomic<std::uint64_t>& shared = scan_word();
    std::uint64_t word = shared.load();
    while (ScanState::unpack(word).finished) {
        // A failed exchange reloads the word, so a scan started meanwhile, whose finished bit is
        // clear, ends the loop untouched.
        if (shared.compare_exchange_weak(word, word & ~(std::uint64_t{1} << 57))) break;
    }
}

bool is_scan_controller(SDL_JoystickID instance_id) {
    const ScanState s = current();
    // Idle words carry kind 2, so this also rejects every controller while no scan runs.
    if (s.device_kind != 0) return false;
    // In single-player mode any controller may answer, whatever its instance id.
    if (is_single_player_mode()) return true;
    if (s.player < 0 || static_cast<std::size_t>(s.player) >= max_player_count) return false;
    SDL_GameController* controller = get_player_slot(s.player, false)->controller.load();
    if (controller == nullptr) return false;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    return joystick != nullptr && SDL_JoystickInstanceID(joystick) == instance_id;
}

} // namespace tarnixinput
