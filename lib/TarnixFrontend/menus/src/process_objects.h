#pragma once

// The menus' process-wide objects, with their lifetimes. Each menu lives in a UI
// context, built and destroyed on the UI thread; what is here is what the menus
// remember between calls and what other threads reach. Nothing is destroyed
// before the process ends, which it does with _Exit.
//
// - The menu state (menu_state.h, MenuState, reached through
//   detail::menu_state(): the process's own, made on first use, or a test's fresh
//   one, platform::FreshState<MenuState>, while the test runs), one part per file:
//   - the config modal (config_modal.cpp: the modal and the page area a tab's
//     page is being built in): UI thread, while a tab's page is built;
//   - the graphics tab (graphics_tab.cpp: whether it was made, atomic; the values
//     it shares with the event pump and the renderer, its fields atomic; whether
//     a requested window mode is being applied, UI thread only);
//   - the sound tab (sound_tab.cpp: whether it was made and the published main
//     volume, atomic; the audio thread reads the volume for every buffer);
//   - the launcher (launcher.cpp: its context, menu and the two callbacks, written
//     by init_launcher before the UI starts and read on the UI thread; its notices,
//     under their mutex, added by any thread);
//   - the controls and mods pages (controls_tab.cpp: the page builders, set at
//     start-up, and the open controls page under its mutex, which input mapping
//     asks to refresh from the main thread);
//   - the mod menu (mod_menu.cpp: the game's mod id under its mutex, the
//     game-started callback, atomic, the folder opener under its mutex, and the
//     menu itself, set and read only with the config modal's context open);
//   - the mod config modal (mod_config_modal.cpp: the modal and the copy of the
//     mod's settings its page shows): UI thread;
//   - the assign-players modal (assign_players_modal.cpp: the modal, atomic, and
//     its context, made at UI start-up): opened from the main thread's event pump,
//     built on the UI thread.
//   The contexts these point into are destroyed when the UI stops: the program
//   starts the UI once; a test that starts it again starts a fresh MenuState.
// - The UI services input mapping calls (input_ui.cpp, install_input_ui()'s
//   InputUi): made and installed once at start-up.
