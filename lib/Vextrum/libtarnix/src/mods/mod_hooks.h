#pragma once

// Hook slots and events: the process-wide tables that mod loading sizes and
// fills, and the runners that translated code calls.
//
// The tables are written only while mods load, on the Game Start Thread
// before the game's entry runs, and read without locks by game threads
// afterwards. Each host thread keeps its own stack of saved register contexts
// for the hooks it is running.

#include <cstddef>
#include <cstdint>

#include "tarnix/register_context.h"

namespace tarnix::mods {

class ModManager;

// Runs every hook of `slot` from the hook point's context: a hook's register
// changes are discarded, its RAM changes stay. An unknown slot is fatal.
void run_hook(std::uint8_t* rdram, RegisterContext* ctx, std::uint64_t slot);
// Runs every callback of the event; an unknown event is fatal.
void tarnix_trigger_event(std::uint8_t* rdram, RegisterContext* ctx, std::uint32_t event_index);

void resize_hook_slots(std::size_t count);
std::size_t num_hook_slots();
void set_hook_slot_return(std::size_t slot, bool at_return);
void add_hook(std::size_t slot, std::size_t mod_index, GuestFunction* function);
// Entry slots: the mod first in the load order runs first; return slots: last first.
void sort_hook_slots(const ModManager& manager);
void clear_hook_slots();

void resize_event_table(std::size_t count);
std::size_t num_events_registered();
void add_event_callback(std::size_t event_index, std::size_t mod_index, GuestFunction* function);
void sort_event_callbacks(const ModManager& manager);
void clear_event_table();

// How deep the calling thread's saved-context stack is (1 outside any hook).
std::size_t saved_context_depth();

} // namespace tarnix::mods
