#pragma once

// The menus' process-wide objects, with their lifetimes. Listed as they stand: the
// menu state is being gathered into one owner, and these variables are not yet
// marked (g_). Each menu lives in a UI context, built and destroyed on the UI
// thread; what is here is what other threads reach. Nothing is destroyed before the
// process ends, which it does with _Exit.
//
// - The launcher (launcher.cpp): its context, menu and the two callbacks
//   (launcher_context, launcher_menu, init_callback, update_callback), written by
//   init_launcher before the UI starts and read on the UI thread; its notices
//   (notices under notice_mutex), added by any thread.
// - The config modal (config_modal.cpp, config_modal and building_page_parent): UI
//   thread, while a tab's page is built.
// - The assign-players modal (assign_players_modal.cpp, the_modal, atomic, and
//   modal_context, set once at UI start-up): opened from the main thread's event
//   pump, built on the UI thread.
// - The controls and mods pages (controls_tab.cpp): the page builders
//   (controls_page_builder, mods_page_builder), set at start-up, and the open
//   controls page (active_page under active_page_mutex), which input mapping asks
//   to refresh from the main thread.
// - The graphics tab (graphics_tab.cpp): whether it was made (graphics_tab_created,
//   atomic), the values it shares with the event pump and the renderer (cross, its
//   fields atomic), and applying_fullscreen_request, UI thread only.
// - The sound tab (sound_tab.cpp): sound_tab_created and published_main_volume,
//   atomic; the audio thread reads the volume for every buffer.
// - The mod menu (mod_menu.cpp): the game's mod id (game_mod_id_value under
//   game_mod_id_mutex), the game-started callback (atomic), the folder opener
//   (folder_opener under folder_opener_mutex) and the menu itself
//   (current_mod_menu), set and read only with the config modal's context open.
// - The mod config modal (mod_config_modal.cpp, mod_config_modal and shown_config,
//   the copy its page shows): UI thread.
// - The UI services input mapping calls (input_ui.cpp, install_input_ui()'s
//   InputUi): made and installed once at start-up.
