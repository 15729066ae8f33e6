#pragma once

// The texture packs that mods carry, switched on and off for the renderer glue.

#include <tarnix/config.h>

#include <string>

namespace tarnixui {

// When the option is a mod's texture-pack switch (Bool, or Enum of two
// values, with the id "_tarnix_texture_pack_enabled"), queues the mod's pack
// on for a true or non-zero value and off otherwise, and returns true; false
// for any other option. An empty mod id queues nothing.
bool apply_mod_texture_pack_switch(const std::string& mod_id, const tarnix::config::ConfigOption& option,
                                   const tarnix::config::ConfigValue& value, bool show_errors);

// When the mod carries a pack ("prismo.json" at its root): queues it on, with
// the mod's own switch applied, or off.
void queue_mod_texture_pack(const std::string& mod_id, bool enabled);

// At a game start: every enabled mod of the game that carries a pack
// ("prismo.json" at its root) is queued on, with its own switch applied;
// nothing is queued for the other mods.
void queue_mod_texture_packs(const std::string& mod_game_id);

} // namespace tarnixui
