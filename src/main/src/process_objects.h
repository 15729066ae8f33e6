#pragma once

// The program's process-wide objects (kvn_game in src/, and kvn_display_list,
// kvn_launcher, kvn_program and kvn_steam), with their lifetimes. The file-scope
// variables are marked g_. Nothing is destroyed before the process ends, which it
// does with _Exit; function-local ones are made on first use.
//
// The game application (src/):
// - the seams to the rest of the program (services.cpp, g_input, g_renderer and
//   g_ui: atomic pointers, installed once at start-up, with the stand-ins
//   g_no_input, g_no_renderer and g_no_ui until then); the settings tabs
//   (config_tabs.cpp, g_installed, atomic, with default_registry() until then); the
//   clock source (clock.cpp, g_source, atomic, replaced by tests).
// - the modules' states, one struct each, reached through current<State>()
//   (module_state.h): the process's own, made on first use, or a test's fresh one
//   (FreshState) while the test runs:
//   - the settings the game reads (settings_state.h, SettingsState): written by
//     the UI thread, read by the game threads;
//   - the patches' state (patch_state.h, PatchState): game threads only, one at a
//     time;
//   - the aiming state and its log (aim_state.h, AimState and AimLog): the mouse
//     watch, the game thread and the renderer's threads, under their mutexes;
//   - the natives' state (native_state.h, NativeState): game threads, the
//     display-list walker and the offset callback, under its mutex;
//   - the players (player_state.h, PlayerState): player one and the roll states,
//     touched only by the thread that reads the controllers; player two, atomic,
//     read by the natives on other game threads;
//   - the guest printf's mod log (guest_printf_state.h, PrintfState): game
//     threads, under its mutex.
// - the HUD widening (patches.cpp, g_hud_widening), atomic, set by the UI.
// - the remembered music sequence (sound_options.cpp, g_remembered_music_sequence):
//   game threads.
// - the audio output (audio.cpp, output(): the SDL queue and the mixer over it),
//   fed by the SP Task Thread.
// - the crash handler's state (crash_handler.cpp, state()), made at start-up before
//   any other thread, read by the signal handlers; in the process that shows the
//   crash box, that process's id (g_box_process_id), set before it forks.
// - the ROM check (rom_accept.cpp, kvn_accept_rom's acceptor): made by the first
//   check, on the thread that loads the ROM.
//
// The display-list hook (display_list/): the process's hook (hook.cpp,
// process_hook() under process_hook_mutex()), installed at start-up and called on
// the Gfx Thread; the interpolation tracker (game_natives.cpp,
// process_interp_tracker()), made at the first tag or hook call, after start-up has
// entered the working folder its log belongs in, and never destroyed.
//
// The launcher (launcher/src/launcher_state.h, LauncherContentState, reached through
// detail::launcher_content(): the process's own, made on first use, or a test's
// fresh one while the test runs): the heading and the launcher it belongs to and
// the games offered, UI thread only.
//
// The program (program/):
// - the prepared render device (prepared_device.cpp, prepared_device()), made while
//   the launcher shows and handed to the renderer when the game starts; under its
//   mutex.
// - the program's service objects (program_services.cpp, forever<T>()) and the mouse
//   capture callback (mouse_capture()), never destroyed since threads may still call
//   through them while the process ends.
// - the window (program_callbacks.cpp, g_window): atomic, set when it is made.
// - the restart request (restart.cpp, g_restart_requested and g_restart_done, atomic)
//   and the saved command line (saved_arguments()).
//
// The shortcut maker (steam/): the worker's state (worker.cpp,
// g_steam_worker_state_value, atomic), its result (g_steam_result under
// g_steam_result_mutex) and the services a test puts in (g_replaced_services under
// g_services_mutex); the artwork source a test puts in (artwork.cpp,
// g_replaced_source under g_source_mutex).
