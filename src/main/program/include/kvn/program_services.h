#pragma once

// The program's side of the seams between its libraries: the game
// application's input, renderer and UI services, the settings tabs' registry,
// the input mapping's UI services and the UI's record of menu and input
// answers, each answered by the library that owns the service.
//
// Threads: install on the main thread at start-up, before the settings tabs
// are declared; the objects live for the rest of the process.

namespace kvn::program {

// The game application's settings tabs go to the UI framework's registry.
void install_tab_registry();
// kvn's input, renderer and UI services; input mapping's UI services.
void install_services();
// The UI's record: the menus' entries and input mapping's answers.
void register_ui_services();

} // namespace kvn::program
