/*
 * Keeps two player tables: a pending one that fills while players join, and the current one that
 * tells who plays. Starting an assignment empties the pending table, controller buttons and keys
 * then append players to it, and confirming copies it over the current table and picks each
 * player's profiles. Cancelling leaves the current table as it was. Confirming and cancelling only
 * raise a close request; the next event given to the handler closes the modal.
 */
#include <tarnixinput/players.h>

#include <algorithm>
#include <array>

#include <omnivale/timers.h>

#include <tarnixinput/controllers.h>

#include "input_state.h"
#include "player_tables.h"
#include "service_access.h"

namespace tarnixinput {

void assign_recorded_controllers(); // events.cpp

namespace {

// The same threshold decides whether the current table counts as assigned and whether the pending
// one is complete.
constexpr std::uint64_t required_players = 1;
constexpr std::uint64_t multiplayer_max = 4;

using detail::PlayerTable;

detail::PlayerTables& players() { return detail::state().players; }

PlayerTable& table_of(bool pending) { return pending ? players().pending : players().current; }

// An emptied slot has neither controller nor keyboard, which get_player_input_kind reports as 2.
// The fields are stored one by one, so the slot as a whole does not change in one step.
void clear_slot(PlayerSlot& slot) {
    slot.controller.store(nullptr);
    slot.keyboard.store(false);
    slot.join_time.store(0);
}

// Takes the next free pending slot. When max_player_count slots are in use the call does nothing,
// and the caller is not told.
void append_player(SDL_GameController* controller, bool keyboard) {
    detail::PlayerTables& tables = players();
    PlayerTable& pending = tables.pending;
    const std::uint64_t n = pending.count.load();
    if (n >= max_player_count) return;
    PlayerSlot& slot = pending.slots[n];
    slot.controller.store(controller);
    slot.keyboard.store(keyboard);
    slot.join_time.store(omnivale::time_since_start());
    // The slot is filled before the count makes it visible.
    pending.count.store(n + 1);
}

// A controller takes precedence: a slot that holds one is no keyboard player, whatever its
// keyboard flag says.
bool is_keyboard_player(const PlayerSlot& slot) { return slot.controller.load() == nullptr && slot.keyboard.load(); }

} // namespace

namespace detail {

// Looks at every slot and not just those below the count, so a handle left in the pending table
// after a cancel still counts as held. A null handle matches any slot without a controller.
bool is_held_by_a_player(SDL_GameController* controller) {
    const detail::PlayerTables& tables = players();
    for (const PlayerTable* t : {&tables.current, &tables.pending}) {
        for (const PlayerSlot& slot : t->slots) {
            if (slot.controller.load() == controller) return true;
        }
    }
    return false;
}

} // namespace detail

bool is_single_player_mode() { return players().single_player.load(); }

void set_single_player_mode(bool on) {
    // Runs only on the change from single-player to multiplayer, and before the flag is lowered,
    // so the recorded controllers are handed out while the mode still reads as single-player.
    if (!on && players().single_player.load()) assign_recorded_controllers();
    players().single_player.store(on);
}

std::uint64_t get_max_players() { return players().single_player.load() ? 1 : multiplayer_max; }
std::uint64_t get_assigned_player_count() { return players().current.count.load(); }

// The index is not checked against the count or the table size: callers must pass 0 to
// max_player_count - 1. The pointer leads to the live slot, so writes through it are seen by other
// readers.
PlayerSlot* get_player_slot(std::int32_t player, bool pending) {
    return &table_of(pending).slots[static_cast<std::size_t>(player)];
}

bool is_valid_player(std::uint32_t player, bool pending) {
    return player < table_of(pending).count.load() && player < max_player_count;
}

bool are_players_assigned() { return players().current.count.load() >= required_players; }

// Returns 0 for a controller, 1 for the keyboard and 2 for no input, which includes a player
// number beyond the count.
std::uint32_t get_player_input_kind(std::uint32_t player, bool pending) {
    const PlayerTable& t = table_of(pending);
    if (player >= max_player_count || player >= t.count.load()) return 2;
    const PlayerSlot& slot = t.slots[player];
    if (slot.controller.load() != nullptr) return 0;
    return slot.keyboard.load() ? 1 : 2;
}

bool is_player_assignment_active() { return players().assignment_active.load(); }

void start_player_assignment() {
    detail::PlayerTables& tables = players();
    PlayerTable& pending = tables.pending;
    tables.assignment_active.store(true);
    // The count drops to zero before the slots are emptied, so readers that go by the count stop
    // looking at them first. The current table keeps its players until the new assignment is
    // confirmed.
    pending.count.store(0);
    for (auto& slot : pending.slots) clear_slot(slot);
}

// The pending entries stay in place until the next start clears them.
void cancel_player_assignment() {
    players().assignment_active.store(false);
    players().close_requested.store(true);
}

void confirm_player_assignment() {
    detail::PlayerTables& tables = players();
    PlayerTable& current = tables.current;
    PlayerTable& pending = tables.pending;
    tables.assignment_active.store(false);
    tables.close_requested.store(true);
    const std::uint64_t count = pending.count.load();
    // Readers of the current table may run meanwhile: lower the count first so
    // that no reader takes a half-copied entry for a player, and raise it
    // once every entry holds the new value.
    current.count.store(std::min(count, current.count.load()));
    // Slots past the count are copied too. Going from three players to one, the count falls to 1
    // first, then slots 1 and 2 take over the emptied pending entries, so the dropped players'
    // handles leave the current table.
    for (std::size_t i = 0; i < max_player_count; i++) {
        const PlayerSlot& from = pending.slots[i];
        PlayerSlot& to = current.slots[i];
        to.controller.store(from.controller.load());
        to.keyboard.store(from.keyboard.load());
        to.join_time.store(from.join_time.load());
    }
    current.count.store(count);
    for (std::uint64_t i = 0; i < count; i++) {
        const auto player = static_cast<std::int32_t>(i);
        SDL_GameController* controller = current.slots[i].controller.load();
        if (controller != nullptr) {
            // A negative profile means none is known for this controller; the player's earlier
            // controller entry then stays. The keyboard entry is set to -1 either way, so a
            // controller player has no keyboard profile.
            const std::int32_t profile = get_controller_profile(controller);
            if (profile >= 0) set_player_profile(player, profile, DeviceKind::Controller);
            set_player_profile(player, -1, DeviceKind::Keyboard);
        } else {
            set_player_profile(player, get_or_create_player_keyboard_profile(player), DeviceKind::Keyboard);
        }
    }
}

void add_keyboard_player() { append_player(nullptr, true); }

bool is_player_assignment_complete() { return players().pending.count.load() >= required_players; }

bool is_waiting_for_players() {
    return players().assignment_active.load() && players().pending.count.load() < required_players;
}

// The player being assigned is the one who would take the next free slot: with one player pending,
// 1 gives true and 0 gives false.
bool is_player_being_assigned(std::int32_t player) {
    return players().assignment_active.load() && player >= 0 &&
           static_cast<std::uint64_t>(player) == players().pending.count.load();
}

bool has_pending_keyboard_player() {
    detail::PlayerTables& tables = players();
    PlayerTable& pending = tables.pending;
    const std::uint64_t n = pending.count.load();
    for (std::uint64_t i = 0; i < n; i++) {
        if (is_keyboard_player(pending.slots[i])) return true;
    }
    return false;
}

// Measures from the pending table, and a repeated press by a joined player starts the time again.
// Players who have not joined give 0.
std::int64_t get_player_join_time_elapsed(std::uint32_t player) {
    if (player >= max_player_count || player >= players().pending.count.load()) return 0;
    return omnivale::time_since_start() - players().pending.slots[player].join_time.load();
}

void handle_player_assignment_event(const SDL_Event& event) {
    detail::PlayerTables& tables = players();
    PlayerTable& pending = tables.pending;
    // Handled before the active check, because confirming and cancelling have already ended the
    // assignment by then. The event that triggers the closing is used up and cannot join a player.
    if (tables.close_requested.load()) {
        detail::ui().close_assign_players_modal();
        tables.close_requested.store(false);
        detail::ui().refresh_controls_page();
        return;
    }
    if (!tables.assignment_active.load()) return;
    if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        SDL_GameController* controller = get_controller_by_instance_id(event.cbutton.which);
        if (controller == nullptr) return;
        const std::uint64_t n = pending.count.load();
        // A controller that has already joined gets a new join time instead of a second slot.
        for (std::uint64_t i = 0; i < n; i++) {
            if (pending.slots[i].controller.load() == controller) {
                pending.slots[i].join_time.store(omnivale::time_since_start());
                return;
            }
        }
        append_player(controller, false);
    } else if (event.type == SDL_KEYDOWN) {
        const SDL_Scancode scancode = event.key.keysym.scancode;
        // SDL numbers the arrow keys in a row as Right, Left, Down, Up, so this range covers
        // exactly those four. They neither join a player nor renew a join time.
        if (scancode >= SDL_SCANCODE_RIGHT && scancode <= SDL_SCANCODE_UP) return;
        if (scancode == SDL_SCANCODE_ESCAPE) {
            cancel_player_assignment();
            return;
        }
        // The keyboard can join once. The first accepted key adds its player, and later ones only
        // renew that player's join time.
        if (!has_pending_keyboard_player()) {
            add_keyboard_player();
            return;
        }
        const std::uint64_t n = pending.count.load();
        const std::int64_t now = omnivale::time_since_start();
        for (std::uint64_t i = 0; i < n; i++) {
            if (is_keyboard_player(pending.slots[i])) pending.slots[i].join_time.store(now);
        }
    }
}

} // namespace tarnixinput
