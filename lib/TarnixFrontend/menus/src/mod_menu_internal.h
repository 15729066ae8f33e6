#pragma once

// What the mod menu's source files share.

#include <tarnixui/menus/mod_menu.h>

namespace tarnixui {

// The mod menu that exists now, or null; only with the config modal's
// context open.
ModMenu* current_mod_menu_locked();
// Makes the mod configuration modal; no context may be open on the thread.
void create_mod_config_modal();

} // namespace tarnixui
