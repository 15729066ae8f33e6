#pragma once

// What the program hooks up of the menus at start-up, before the UI starts:
// the menus' entries of the UI's services record, the installer behind the
// file-drop handler, and the settings tabs' UI (options pages and prompt).

#include <tarnixui/services.h>

namespace tarnixui {

// Fills the menus' entries of `services` (the config modal, the general
// tab's background-input and debug switches); the program adds input
// mapping's entries and registers the record.
void fill_menu_services(UiServices& services);
// The mod installer and the settings tabs' UI.
void install_menus();

} // namespace tarnixui
