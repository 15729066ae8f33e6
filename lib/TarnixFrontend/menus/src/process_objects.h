#pragma once

// The menus' process-wide objects, with their lifetimes; the file-scope variables
// are marked g_. Each menu lives in a UI context, built and destroyed on the UI
// thread; what is here is what other threads reach. Nothing is destroyed before the
// process ends, which it does with _Exit.
//
// - The launcher (launcher.cpp): its context, menu and the two callbacks
//   (g_launcher_context, g_launcher_menu, g_init_callback, g_update_callback),
//   written by init_launcher before the UI starts and read on the UI thread; its
//   notices (g_notices under g_notice_mutex), added by any thread.
// - The config modal (config_modal.cpp, g_config_modal and g_building_page_parent):
//   UI thread, while a tab's page is built.
// - The assign-players modal (assign_players_modal.cpp, g_modal, atomic, and
//   g_modal_context, set once at UI start-up): opened from the main thread's event
//   pump, built on the UI thread.
// - The controls and mods pages (controls_tab.cpp): the page builders
//   (g_controls_page_builder, g_mods_page_builder), set at start-up, and the open
//   controls page (g_active_page under g_active_page_mutex), which input mapping
//   asks to refresh from the main thread.
// - The graphics tab (graphics_tab.cpp): whether it was made
//   (g_graphics_tab_created, atomic), the values it shares with the event pump and
//   the renderer (g_cross, its fields atomic), and g_applying_fullscreen_request,
//   UI thread only.
// - The sound tab (sound_tab.cpp): g_sound_tab_created and g_published_main_volume,
//   atomic; the audio thread reads the volume for every buffer.
// - The mod menu (mod_menu.cpp): the game's mod id (g_game_mod_id_value under
//   g_game_mod_id_mutex), the game-started callback (g_game_started_callback,
//   atomic), the folder opener (g_folder_opener under g_folder_opener_mutex) and
//   the menu itself (g_current_mod_menu), set and read only with the config modal's
//   context open.
// - The mod config modal (mod_config_modal.cpp, g_mod_config_modal and
//   g_shown_config, the copy its page shows): UI thread.
// - The UI services input mapping calls (input_ui.cpp, install_input_ui()'s
//   InputUi): made and installed once at start-up.
